// Carrying one program's changes to its copy of a settings file over to the
// file as another program has written it since.
#ifndef ZEL_SETTINGS_DICT_MERGE_H
#define ZEL_SETTINGS_DICT_MERGE_H

struct dictionary;

// Where both sides changed the same thing differently: a key, or a whole
// section (key null) that one side removed and the other changed.
typedef void (*dict_conflict_fn)(const char *type, const char *section, const char *key,
                                 void *context);

// Applies to `onto` (the file as it is now) the changes that turn `base`
// (the file as this program last read or wrote it) into `ours`: keys set,
// keys removed, sections removed. Everything else in `onto` stays as it is,
// comments included; a section or key that only `ours` has brings its
// comments along. Where `onto` changed the same key (or a section that
// `ours` removed) too, `ours` wins and `conflict` is called. Returns the
// number of conflicts.
int dict_merge_changes(dictionary *onto, const dictionary *base, const dictionary *ours,
                       dict_conflict_fn conflict, void *context);

#endif
