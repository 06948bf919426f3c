// SPDX-License-Identifier: BSD-2-Clause
// Helpers that act on whole field lists rather than on one field.
#include <strings.h>

#include <cstring>

#include "fields.h"

void setwaveform(scfield* field, const char* name, const char* const* list) {
  field->pos = 0;
  const size_t length = std::strlen(name);
  for (int i = 0; list[i]; ++i) {
    // The length of name bounds the comparison, so "s" stops at the first option starting with s
    // or S, and an empty name matches option 0.
    if (strncasecmp(name, list[i], length) == 0) {
      field->pos = i;
      return;
    }
  }
}

void dofields(scfield* const* list) {
  for (int i = 0; list[i]; ++i) putfield(list[i]);
}

void dofatt(scfield* const* list, chtype attr) {
  for (int i = 0; list[i]; ++i) list[i]->attr = attr;
}

scfield** mergefields(scfield** list, scfield* const* more) {
  int end = 0;
  while (list[end]) ++end;
  // The first pointer appended overwrites the old NULL, hence the new one below. Both lists then
  // share the same records.
  for (int i = 0; more[i]; ++i) list[end++] = more[i];
  list[end] = nullptr;
  return list;
}

intptr_t scfeql(scfield* target, const scfield* source) {
  const int kind = target->type & 0xff;
  if (kind != (source->type & 0xff)) return 1;
  // For an option field this index is all that is copied; target keeps its own list.
  target->pos = source->pos;
  if (kind == FLD_NUM) {
    *static_cast<int*>(target->data) = *static_cast<const int*>(source->data);
    target->dp = source->dp;
  } else if (kind == FLD_STR) {
    // A shorter text is padded with NULs up to width; one that fills width gets no NUL here.
    std::strncpy(static_cast<char*>(target->data), static_cast<const char*>(source->data),
                 static_cast<size_t>(target->width > 0 ? target->width : 0));
    return reinterpret_cast<intptr_t>(target->data);
  }
  return 1;
}
