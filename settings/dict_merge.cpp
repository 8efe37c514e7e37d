// Merging this program's changes into a settings file that another program
// changed too; see dict_merge.h. Values compare byte for byte; the order of
// keys within a section does not count as a change.
#include "dict_merge.h"
#include "dict.h"
#include "dict_text.h"

#include <stdlib.h>
#include <string.h>

namespace {

const dict_section *section_named(const dictionary *d, const char *type, const char *name)
{
    return dict_section_find(d, type, name);
}

const dict_param *param_named(const dict_section *s, const char *key)
{
    return s ? dict_param_find(s, key) : nullptr;
}

bool same_value(const dict_param *a, const dict_param *b)
{
    if (!a || !b)
        return a == b;
    return strcmp(a->value, b->value) == 0;
}

// Same keys with the same values.
bool same_params(const dict_section *a, const dict_section *b)
{
    for (const dict_param *p = a->params; p; p = p->next)
        if (!same_value(p, param_named(b, p->name)))
            return false;
    for (const dict_param *p = b->params; p; p = p->next)
        if (!param_named(a, p->name))
            return false;
    return true;
}

void copy_comments(char **to, const char *from)
{
    if (!*to && from)
        *to = dict_copy(from);
}

// The section in d, made (with the comments of `like`) when d has none.
dict_section *section_in(dictionary *d, const char *type, const dict_section *like)
{
    const bool made = section_named(d, type, like->name) == nullptr;
    dict_section *s = dict_section_get(d, type, like->name);
    if (made)
        copy_comments(&s->comments, like->comments);
    return s;
}

// Stores the value as it is: dict_set would trim white space at its end,
// which a value read through "&" lines may hold.
void set_exactly(dict_section *s, const dict_param *like)
{
    const bool made = param_named(s, like->name) == nullptr;
    dict_param *p = dict_param_get(s, like->name);
    free(p->value);
    p->value = dict_copy(like->value);
    if (made)
        copy_comments(&p->comments, like->comments);
}

} // namespace

int dict_merge_changes(dictionary *onto, const dictionary *base, const dictionary *ours,
                       dict_conflict_fn conflict, void *context)
{
    int conflicts = 0;
    auto clash = [&](const char *type, const char *section, const char *key) {
        ++conflicts;
        if (conflict)
            conflict(type, section, key, context);
    };

    // Sections that we removed.
    for (const dict_type *t = base->types; t; t = t->next)
        for (const dict_section *s = t->sections; s; s = s->next) {
            if (section_named(ours, t->name, s->name))
                continue;
            const dict_section *theirs = section_named(onto, t->name, s->name);
            if (!theirs)
                continue;
            if (!same_params(theirs, s))
                clash(t->name, s->name, nullptr);
            dict_remove_section(onto, t->name, s->name);
        }

    // Keys that we set or removed.
    for (const dict_type *t = ours->types; t; t = t->next)
        for (const dict_section *s = t->sections; s; s = s->next) {
            const dict_section *before = section_named(base, t->name, s->name);
            const dict_section *theirs = section_named(onto, t->name, s->name);
            dict_section *target = nullptr;
            if (!before && !theirs)
                target = section_in(onto, t->name, s); // a section of our own, even empty
            for (const dict_param *p = s->params; p; p = p->next) {
                const dict_param *was = param_named(before, p->name);
                if (same_value(was, p))
                    continue;
                const dict_param *now = param_named(theirs, p->name);
                if (now && !same_value(now, was) && !same_value(now, p))
                    clash(t->name, s->name, p->name);
                if (!target)
                    target = section_in(onto, t->name, s);
                theirs = target;
                set_exactly(target, p);
            }
            for (const dict_param *p = before ? before->params : nullptr; p; p = p->next) {
                if (param_named(s, p->name))
                    continue;
                const dict_param *now = param_named(theirs, p->name);
                if (!now)
                    continue;
                if (!same_value(now, p))
                    clash(t->name, s->name, p->name);
                dict_param_remove(const_cast<dict_section *>(theirs), p->name);
            }
        }
    return conflicts;
}
