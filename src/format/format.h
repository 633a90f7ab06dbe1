// Normalisation: regular spacing outside quotes, so every operator stands as a word of its
// own and words are separated by single spaces, then expansion of `$` references.
#ifndef OSTREL_FORMAT_FORMAT_H
#define OSTREL_FORMAT_FORMAT_H

#include "data/data.h"

// A new heap string: str with its spacing normalised and its references expanded, owned by
// the caller; null when an allocation fails or expansion fails. A blank str gives " ".
[[nodiscard]] char *qv_formater(t_data *data, const char *str);

#endif
