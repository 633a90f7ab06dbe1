// The terminal transcripts of README.md, each run as a person would type it: a block that
// promises what the screen shows must keep that promise.
//
// A transcript is a ```-fenced block whose first line begins with "$ ". In it:
//   "$ cmd"        cmd typed at the prompt of the session's own (fresh, empty) directory;
//   "/dir$ cmd"    cmd typed at the prompt of the absolute directory /dir (after a cd);
//   "> line"       a here-document line typed at the "> " prompt (only after a line with <<);
//   anything else  what the terminal shows, standard output and error interleaved.
// The block must equal the screen exactly, with the session's directory taken out of its
// prompts. A block whose last command is `exit` ends with the interpreter gone; when the
// paragraph right after the block says "leaves with status N", the status is checked too.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "pty_session.h"

namespace e2e {
namespace {

constexpr const char *kReadme = OSTREL_SOURCE_DIR "/README.md";

struct Step {
    std::string dir;                // "" for the session's directory, else the absolute path shown
    std::string command;            // as typed, without the prompt
    std::vector<std::string> body;  // here-document lines typed after it
};

struct Transcript {
    int line = 0;      // of the opening fence in README.md
    std::string text;  // every line of the block, each with its newline
    std::vector<Step> steps;
    int exit_status = -1;  // from the prose after the block; -1 when it names none
};

// A prompt at the start of a transcript line: "$ " or "/absolute/dir$ ". Sets dir and command.
bool split_prompt(const std::string &line, std::string *dir, std::string *command) {
    const size_t at = line.find("$ ");
    if (at == std::string::npos || (at > 0 && line[0] != '/') ||
        line.find(' ') < at) {  // a directory in a prompt holds no space
        return false;
    }
    *dir = line.substr(0, at);
    *command = line.substr(at + 2);
    return true;
}

Transcript parse_block(int line_no, const std::vector<std::string> &lines) {
    Transcript t;
    t.line = line_no;
    for (const std::string &line : lines) {
        t.text += line + "\n";
        Step step;
        if (split_prompt(line, &step.dir, &step.command)) {
            t.steps.push_back(step);
        } else if (!t.steps.empty() && line.rfind("> ", 0) == 0 &&
                   t.steps.back().command.find("<<") != std::string::npos) {
            t.steps.back().body.push_back(line.substr(2));
        }
    }
    return t;
}

// "leaves with status N" in the paragraph that follows a block; -1 when it says none.
int status_in(const std::vector<std::string> &paragraph) {
    constexpr std::string_view kSaid = "leaves with status ";
    std::string text;
    for (const std::string &line : paragraph) {
        text += line + " ";
    }
    const size_t at = text.find(kSaid);
    if (at == std::string::npos) {
        return -1;
    }
    const size_t digits = at + kSaid.size();
    const size_t end = text.find_first_not_of("0123456789", digits);
    return end == digits ? -1 : std::stoi(text.substr(digits, end - digits));
}

std::vector<Transcript> load_transcripts() {
    std::ifstream in(kReadme);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    std::vector<Transcript> out;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind("```", 0) != 0) {
            continue;
        }
        const size_t open = i;
        std::vector<std::string> block;
        for (++i; i < lines.size() && lines[i].rfind("```", 0) != 0; ++i) {
            block.push_back(lines[i]);
        }
        if (block.empty() || block[0].rfind("$ ", 0) != 0) {
            continue;
        }
        Transcript t = parse_block(static_cast<int>(open) + 1, block);
        size_t p = i + 1;
        while (p < lines.size() && lines[p].empty()) {
            ++p;
        }
        std::vector<std::string> paragraph;
        for (; p < lines.size() && !lines[p].empty() && lines[p].rfind("```", 0) != 0; ++p) {
            paragraph.push_back(lines[p]);
        }
        t.exit_status = status_in(paragraph);
        out.push_back(t);
    }
    return out;
}

bool is_exit(const std::string &command) {
    return command == "exit" || command.rfind("exit ", 0) == 0;
}

void replace_all(std::string *text, const std::string &from, const std::string &to) {
    for (size_t at = text->find(from); at != std::string::npos;
         at = text->find(from, at + to.size())) {
        text->replace(at, from.size(), to);
    }
}

// The environment a reader's terminal is assumed to have, as the transcripts show it.
SessionOptions reader_terminal() {
    SessionOptions options;
    options.use_default_env = false;
    options.separate_stderr = false;
    options.env = {"PATH=/usr/local/bin:/usr/bin:/bin",
                   "HOME=/home/tester",
                   "USER=tester",
                   "TERM=dumb",
                   "INPUTRC=/dev/null",
                   "LC_ALL=C"};
    return options;
}

// Names the block when a test fails, in place of its bytes.
void PrintTo(const Transcript &t, std::ostream *os) {
    *os << "README.md:" << t.line;
}

class Readme : public ::testing::TestWithParam<Transcript> {};

TEST_P(Readme, TranscriptShowsWhatTheTerminalShows) {
    const Transcript &t = GetParam();
    SCOPED_TRACE("README.md:" + std::to_string(t.line));
    ASSERT_FALSE(t.steps.empty());
    ASSERT_EQ(t.steps.front().dir, "") << "a transcript starts in the session's directory";

    PtySession sh(reader_terminal());
    const std::string session_dir = sh.dir();
    auto dir_of = [&](const Step &s) { return s.dir.empty() ? session_dir : s.dir; };
    ASSERT_TRUE(sh.expect_prompt()) << sh.screen();

    for (size_t i = 0; i < t.steps.size(); ++i) {
        const Step &step = t.steps[i];
        SCOPED_TRACE(step.command);
        sh.line(step.command);
        if (!step.body.empty()) {
            // Past the echo first: the command itself may hold "> ".
            ASSERT_TRUE(sh.expect(step.command + "\n")) << sh.screen();
            for (const std::string &body_line : step.body) {
                ASSERT_TRUE(sh.expect("> ")) << sh.screen();
                sh.line(body_line);
                ASSERT_TRUE(sh.expect(body_line + "\n")) << sh.screen();
            }
        }
        const bool last = i + 1 == t.steps.size();
        if (last && is_exit(step.command)) {
            const int status = sh.wait_exit();
            ASSERT_TRUE(sh.exited()) << sh.screen();
            if (t.exit_status != -1) {
                EXPECT_EQ(status, t.exit_status);
            }
            break;
        }
        sh.expect_dir(dir_of(last ? step : t.steps[i + 1]));
        ASSERT_TRUE(sh.expect_prompt()) << sh.screen();
    }

    // After an exit, wait_exit has read the output to its end.
    std::string shown = sh.screen();
    if (!sh.exited()) {
        shown.resize(shown.size() - sh.pending().size() - PtySession::prompt_for(sh.cwd()).size());
    }
    replace_all(&shown, PtySession::prompt_for(session_dir), "$ ");
    EXPECT_EQ(shown, t.text);
}

std::string name_of(const ::testing::TestParamInfo<Transcript> &info) {
    return "line_" + std::to_string(info.param.line);
}

INSTANTIATE_TEST_SUITE_P(Transcripts, Readme, ::testing::ValuesIn(load_transcripts()), name_of);

// Guards the reader above: a README it cannot read or a fence it no longer recognises would
// otherwise leave nothing to run, and the suite would pass.
TEST(ReadmeFile, HasTranscriptsToRun) {
    EXPECT_FALSE(load_transcripts().empty()) << kReadme;
}

}  // namespace
}  // namespace e2e
