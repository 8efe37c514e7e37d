// File-system helpers of the dictionary's reader and writer. Internal to the
// settings module.
#ifndef ZEL_SETTINGS_DICT_FILE_H
#define ZEL_SETTINGS_DICT_FILE_H

struct dictionary;

// The path with every symbolic link resolved. When that cannot be done (the
// file does not exist), the path with any chain of links that it names
// followed to the file they point at, or a copy of the path. Malloc'ed.
char *dict_resolved_path(const char *path);

// Notes that the file at path was read only in part.
void dict_mark_unread(dictionary *d, const char *path);

#endif
