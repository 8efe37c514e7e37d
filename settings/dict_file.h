// File-system helpers of the dictionary's reader and writer. Internal to the
// settings module.
#ifndef ZEL_SETTINGS_DICT_FILE_H
#define ZEL_SETTINGS_DICT_FILE_H

#include <string>

struct dictionary;

// The path with every symbolic link resolved. When that cannot be done (the
// file does not exist), the path with any chain of links that it names
// followed to the file they point at, or a copy of the path. Malloc'ed.
char *dict_resolved_path(const char *path);

// Notes that the file at path was read only in part.
void dict_mark_unread(dictionary *d, const char *path);

// Creates the save's temporary file "<target>.new-<pid>-<n>" for writing
// and locks it; *lock keeps the lock after the writing descriptor is closed,
// until dict_temporary_release (after the rename or the removal). Returns
// the writing descriptor, or -1 with errno set.
int dict_temporary_create(const std::string &target, std::string *name, int *lock);
void dict_temporary_release(int lock);

// Removes the temporary files of earlier saves to target that can no longer
// be renamed: their process is gone and no save holds them.
void dict_remove_stale_temporaries(const std::string &target);

#endif
