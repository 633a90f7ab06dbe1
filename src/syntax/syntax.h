// Syntax verification: the first stage of every line, run on the line as read.
#ifndef OSTREL_SYNTAX_SYNTAX_H
#define OSTREL_SYNTAX_SYNTAX_H

#include "data/data.h"

// 0 when the line is accepted (nothing changed); 1 when refused, after the refusing check
// wrote its message (a blank line is refused silently) and exit_code became 2. Checks, in
// order: unclosed quote, blank line, lone pipe, runs of operators.
[[nodiscard]] int qv_syntax_verif(t_data *data, const char *str);
constexpr int32_t kStatusSyntax = 2;  // exit_code after a refused line

#endif
