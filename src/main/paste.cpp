#include <cstdio>  // readline's headers need FILE
#include <cstdlib>
#include <cstring>  // memchr
#include <readline/readline.h>

#include "libqvx/libqvx.h"
#include "main/editor_parts.h"

// Pasted blocks of lines, taken one line at a time as if typed: Enter accepts the line at the
// paste's first newline, and each later line waits its turn before the editor reads a key.

namespace editor {
namespace {
constexpr int kAcceptKey = '\n';
constexpr const char *kPasteStart = "\033[200~";
constexpr char kPasteEnd[] = "\033[201~";

// What a paste held after its first line: the lines still to come, as if typed ahead.
struct t_paste {
    char *rest;  // owned; null when nothing is left
    size_t at;
};
t_paste paste{};
char *next_text = nullptr;  // owned: what the next call of the editor starts with
bool next_whole = false;

// The editor's paste reader is running; cut when a key, an ending signal or the end of input
// ended it.
bool reading_paste = false;
bool paste_cut = false;
size_t end_marker_at = 0;

int start_with_next_text() {
    if (next_text != nullptr) {
        rl_insert_text(next_text);
        free(next_text);
        next_text = nullptr;
        if (next_whole) {
            rl_execute_next(kAcceptKey);
        }
    }
    return 0;
}

// Holds text[from, to) of the line buffer; null when memory runs out.
char *buffer_piece(int from, int to) {
    return qv_substr(rl_line_buffer, static_cast<unsigned int>(from),
                     static_cast<size_t>(to - from));
}

// The editor's own paste reader, told when a key, an ending signal or the end of input cut it
// short: the paste is then dropped whole, never run in part.
int read_paste(int count, int key, int start, int *pasted_end) {
    const int end_before = rl_end;
    reading_paste = true;
    paste_cut = false;
    end_marker_at = 0;
    const int result = rl_bracketed_paste_begin(count, key);
    reading_paste = false;
    *pasted_end = start + (rl_end - end_before);
    if (paste_cut) {
        rl_delete_text(start, *pasted_end);
        rl_point = start;
        *pasted_end = start;
        forget_paste();
    }
    return result;
}

// A paste that holds a newline is taken as the keys it stands for. The text right of the
// cursor belongs to the first line, as Enter would have taken it.
int paste_lines(int count, int key) {
    const int start = rl_point;
    int pasted_end = start;
    const int result = read_paste(count, key, start, &pasted_end);
    const void *nl = memchr(rl_line_buffer + start, '\n', static_cast<size_t>(pasted_end - start));
    if (nl == nullptr) {
        return result;
    }
    const int first_end = static_cast<int>(static_cast<const char *>(nl) - rl_line_buffer);
    char *head = buffer_piece(0, first_end);
    char *tail = buffer_piece(pasted_end, rl_end);
    char *rest = buffer_piece(first_end + 1, pasted_end);
    char *first = head != nullptr && tail != nullptr ? qv_strjoin(head, tail) : nullptr;
    char *queued = nullptr;
    if (rest != nullptr && first != nullptr) {
        queued = paste.rest != nullptr ? qv_strjoin(rest, paste.rest + paste.at) : rest;
    }
    free(head);
    free(tail);
    if (queued == nullptr) {
        // Nothing of the paste is kept rather than a part of it run.
        free(rest);
        free(first);
        rl_delete_text(start, pasted_end);
        rl_point = start;
        qv_eprintf("\nostrel: malloc failed\n");
        rl_on_new_line();
        rl_redisplay();
        return 0;
    }
    if (queued != rest) {
        free(rest);
    }
    free(paste.rest);
    paste = t_paste{queued, 0};
    if (queued[0] == '\0') {
        forget_paste();
    }
    rl_replace_line(first, 0);
    free(first);
    rl_point = rl_end;
    rl_deactivate_mark();
    rl_redisplay();  // the line as Enter finds it
    return accept_line(1, kAcceptKey);
}
}  // namespace

void set_up_pastes() {
    rl_startup_hook = start_with_next_text;
    rl_bind_keyseq_in_map(kPasteStart, paste_lines, emacs_standard_keymap);
    rl_bind_keyseq_in_map(kPasteStart, paste_lines, vi_insertion_keymap);
    rl_bind_keyseq_in_map(kPasteStart, paste_lines, vi_movement_keymap);
}

void forget_paste() {
    free(paste.rest);
    paste = t_paste{};
    drop_next_text();
}

void drop_next_text() {
    free(next_text);
    next_text = nullptr;
}

void take_pasted_line() {
    if (paste.rest == nullptr) {
        return;
    }
    const char *from = paste.rest + paste.at;
    const char *nl = qv_strchr(from, '\n');
    const size_t len = nl != nullptr ? static_cast<size_t>(nl - from) : qv_strlen(from);
    next_text = qv_substr(from, 0, len);
    if (next_text == nullptr) {
        qv_eprintf("ostrel: malloc failed\n");
        forget_paste();
        return;
    }
    next_whole = nl != nullptr;
    paste.at += len + (nl != nullptr ? 1 : 0);
    if (paste.rest[paste.at] == '\0') {
        free(paste.rest);
        paste = t_paste{};
    }
}

bool in_paste_reader() {
    return reading_paste;
}

int paste_end_byte() {
    paste_cut = true;
    const unsigned char c = static_cast<unsigned char>(kPasteEnd[end_marker_at]);
    end_marker_at = (end_marker_at + 1) % (sizeof kPasteEnd - 1);
    return c;
}

}  // namespace editor
