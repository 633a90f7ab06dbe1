// The process module's own: how a new child puts the signals back. Not for other folders.
#ifndef OSTREL_PROCESS_CHILD_H
#define OSTREL_PROCESS_CHILD_H

#include <csignal>

// What a new child does with each signal, worked out by the interpreter before the child
// exists: a program's child shares the interpreter's memory and must not run its code.
struct t_child_signals {
    sigset_t to_default;  // the handled ones, and every one ignored here or by the parent
    sigset_t to_ignore;   // wins over to_default
};
enum class t_child_kind { kProgram, kHelper };
void qv_child_signals(t_child_signals *signals, t_child_kind kind);

// Blocks every signal; *saved becomes the mask before. For the interpreter, from before the
// fork or clone until the child is made.
void qv_block_every_signal(sigset_t *saved);
// Puts *saved back as the mask, errno left as it was.
void qv_restore_signal_mask(const sigset_t *saved);

// In a new child, every signal still blocked: each signal of signals->to_ignore ignored, each
// other of signals->to_default at its default action, and then an empty mask. Plain system
// calls only, on memory the interpreter may share: for any child.
void qv_reset_child_signals(const t_child_signals *signals);

#endif
