// The settings file: a line-oriented text format of typed sections holding
// key = value parameters, kept in memory as a dictionary of ordered lists.
// C-style module: plain records, free functions, boolean results, and an
// error line and message kept in the dictionary for the caller to read.
//
// Line kinds: blank and comment lines (first non-blank ";" or "#"),
// continuation lines (first character white space or "+": a line feed and
// the rest of the line are added to the current value), header lines
// ("[type name]"), lines beginning with "&" (the rest of the line is added
// to the current value byte for byte, with no line feed: the writer uses
// them for values that one line cannot carry) and "key = value" lines.
// dict_save writes every value so that it reads back exactly and replaces
// the file safely; see dict_save.cpp.
//
// The "&" lines take the place of parameter lines whose key begins with
// "&": a file holding such a key ("&x = 1") is read differently from before
// (the line is joined to the value above, or the load stops with "data
// outside of a parameter"); every other file reads exactly as it did. The
// device settings never use such keys, and dict_save refuses them.
//
// Comment and blank lines are kept with the section or key line that
// follows them (see dict_load) and written back before it, so a
// hand-edited file keeps its notes through a save. Blank lines before a
// block's first comment are spacing, which the writer makes its own.
#ifndef ZEL_SETTINGS_DICT_H
#define ZEL_SETTINGS_DICT_H

#include <stddef.h>
#include <stdint.h>

// The lists keep the file's order for writing; lookups by name go through
// an index (dict.cpp), so a file of tens of thousands of sections loads,
// merges and saves in time linear in its size. Lists are changed only
// through the functions below, which keep the indexes in step; read them
// freely.
struct dict_section_index;
struct dict_param_index;

struct dict_param {
    char *name;
    char *value; // never null; may be empty; may hold line feeds
    dict_param *next;
    char *comments; // comment and blank lines, each ending in a line feed, written before the key;
                    // or null
};

struct dict_section {
    char *name; // may be empty
    dict_param *params;
    dict_section *next;
    char *comments; // as for a parameter, written before the header; or null
    dict_section *previous;
    dict_param *last_param;
    int32_t param_count;
    dict_param_index *index; // made once the section holds more than a few keys; or null
};

struct dict_type {
    char *name;
    dict_section *sections;
    dict_type *next;
    dict_section *last_section;
    int32_t section_count;
    dict_section_index *index;
};

// A file that a load read only in part (it stopped at an error, or the file
// exists but could not be read). The first save over that file keeps the
// old file beside it first, so its unread rest is not lost.
struct dict_unread {
    char *path; // the file's resolved path
    dict_unread *next;
};

struct dictionary {
    dict_type *types;
    int32_t error_line;        // -1 when none
    const char *error_message; // one of the constant texts below, or null
    int error_number;          // the system's reason (errno) of the call that failed, or 0
    dict_unread *unread;       // files read only in part, see dict_unread
    char *comments;            // comment and blank lines after the last key; or null
    bool byte_order_mark;      // the file began with UTF-8's byte order mark, which a save keeps
};

// The longest line that a load accepts, without its line feed. The writer
// never writes a longer one.
enum { DICT_LINE_MAX = 1022 };

extern const char DICT_ERR_OPEN[];        // "couldn't open the file"
extern const char DICT_ERR_TOO_LONG[];    // "line too long (max 1024)"
extern const char DICT_ERR_NO_PARAM[];    // "data outside of a parameter"
extern const char DICT_ERR_HEADER[];      // "invalid header syntax"
extern const char DICT_ERR_NO_SECTION[];  // "data outside of a section"
extern const char DICT_ERR_LINE[];        // "invalid dictionary line syntax"
extern const char DICT_ERR_READ[];        // "couldn't read the file"
extern const char DICT_ERR_WRITE[];       // "couldn't write the file"
extern const char DICT_ERR_NAME[];        // "name can't be written to the file"
extern const char DICT_ERR_KEEP[];        // "couldn't keep a copy of the unread file"
extern const char DICT_ERR_NOT_REGULAR[]; // "not a regular file"
extern const char DICT_ERR_NUL[];         // "NUL byte in the line"
extern const char DICT_ERR_CHANGED[];     // "the file changed during the save"

void dict_init(dictionary *d);
void dict_free(dictionary *d);
// A path that names a folder, a pipe, a device or anything else that is not
// a regular file is refused at once, by the load and by the save, without
// waiting on it: "couldn't open the file" (EISDIR) for a folder, "not a
// regular file" for the rest.
bool dict_load(dictionary *d, const char *path);
bool dict_save(dictionary *d, const char *path);
// dict_save that calls `unchanged` at the last moment before the new file
// takes the old one's place (its text is on the disk by then): false leaves
// the file as it is, and the save fails with "the file changed during the
// save". How a program that shares the file loses no one's edit.
typedef bool (*dict_save_check)(void *context);
bool dict_save_checked(dictionary *d, const char *path, dict_save_check unchanged, void *context);
// Reads the whole regular file at path into a malloc'ed text (*length bytes,
// NUL-terminated) without parsing it; null with errno set when it cannot
// (EISDIR for a folder, EINVAL for a file that is not a regular one).
char *dict_read_file(const char *path, size_t *length);
// dict_load on a file's text already read; path is the file it came from
// (a load that stops at an error marks that file as read only in part).
bool dict_load_text(dictionary *d, const char *text, size_t length, const char *path);
// The malloc'ed text that dict_save writes for d.
char *dict_text(const dictionary *d);

int32_t dict_section_count(const dictionary *d, const char *type);
// Walks the list to the index: use dict_first_section to visit them all.
const char *dict_section_name(const dictionary *d, const char *type, int32_t index);
dict_section *dict_section_get(dictionary *d, const char *type, const char *name);
dict_param *dict_param_get(dict_section *s, const char *key);
// Lookups that create nothing: null when missing. A null section name
// finds the type's first section.
const dict_section *dict_section_find(const dictionary *d, const char *type, const char *name);
dict_param *dict_param_find(const dict_section *s, const char *key);
// Removes the key and its comments; false when the section has none.
bool dict_param_remove(dict_section *s, const char *key);
void dict_param_assign(dict_param *p, const char *value, bool replace);
void dict_param_continue(dict_param *p, const char *text);

void dict_store(dictionary *d, const char *type, const char *section, const char *key,
                const char *value, bool replace);
void dict_set(dictionary *d, const char *type, const char *section, const char *key,
              const char *value);
void dict_add(dictionary *d, const char *type, const char *section, const char *key,
              const char *value);
void dict_add_long(dictionary *d, const char *type, const char *section, const char *key,
                   int32_t number);

const char *dict_get(const dictionary *d, const char *type, const char *section, const char *key);
const char *dict_get_default(const dictionary *d, const char *type, const char *section,
                             const char *key, const char *def);
int32_t dict_get_long(const dictionary *d, const char *type, const char *section, const char *key,
                      int32_t def);
const char *dict_get_sub(const dictionary *d, const char *type, const char *section,
                         const char *key, const char *sub_key, const char *def);
int32_t dict_get_sub_long(const dictionary *d, const char *type, const char *section,
                          const char *key, const char *sub_key, int32_t def);

void dict_remove_section(dictionary *d, const char *type, const char *section);

// The first section of a type, or null; the rest follow through next.
const dict_section *dict_first_section(const dictionary *d, const char *type);
// Gives a section another name; false (and nothing changes) when the section
// is missing or another section of its type already has that name.
bool dict_rename_section(dictionary *d, const char *type, const char *section, const char *name);
// Moves the parameters and comments of section `from` into section `into`
// of the same type and removes `from`. A key that `into` already holds with
// a value that is not empty keeps that value; the other's comments join it.
// False (and nothing changes) when either is missing or they are the same.
bool dict_merge_section(dictionary *d, const char *type, const char *into, const char *from);

char **dict_split_list(const char *value);
void dict_free_list(char **list);

#endif
