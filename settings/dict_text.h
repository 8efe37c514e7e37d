// Small byte-string helpers shared by the dictionary's reader, writer and
// in-memory operations. Internal to the settings module.
#ifndef ZEL_SETTINGS_DICT_TEXT_H
#define ZEL_SETTINGS_DICT_TEXT_H

#include <stddef.h>

// White space of the file format: exactly these six characters; no byte of
// 128 or above counts.
inline bool dict_is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Length of text without its trailing white space.
size_t dict_trimmed_length(const char *text, size_t length);

// A malloc'ed NUL-terminated copy of the first length bytes of text.
char *dict_copy(const char *text, size_t length);
char *dict_copy(const char *text);

// A malloc'ed NUL-terminated concatenation of a, the separator (if any) and
// the first b_length bytes of b.
char *dict_join(const char *a, const char *separator, const char *b, size_t b_length);

// Appends length bytes of text to a malloc'ed text that may be null.
void dict_append_text(char **text, const char *more, size_t length);

// Marks the line that joins its text to the current value without a line
// feed: written for values a single line cannot carry.
const char DICT_JOIN_MARK = '&';

#endif
