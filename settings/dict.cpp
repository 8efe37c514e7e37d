// The in-memory dictionary: ordered lists of types, sections and parameters,
// lookups that never fail, and the comma-joined list splitter.
//
// Each list keeps its last item and its length, so appending costs the
// same at any length, and sections and keys are found by name through a
// hash index (a few keys are searched directly: most sections hold fewer
// than ten). Sections link both ways, so one is removed without a search
// for its predecessor. The types are few and searched directly.
#include "dict.h"
#include "dict_text.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string_view>
#include <unordered_map>
#include <utility>

// The keys view the items' own names, so an item renamed is indexed anew.
struct dict_section_index {
    // A view holds no copy of the name, so an entry has to be erased before the section's name is
    // freed.
    std::unordered_map<std::string_view, dict_section *> by_name;
};
struct dict_param_index {
    // Exists only for a section that has outgrown the direct search; otherwise the section's index
    // is null.
    std::unordered_map<std::string_view, dict_param *> by_name;
};

namespace {

// A section with more keys than this gets an index.
const int32_t kParamsSearchedDirectly = 8;

} // namespace

const char DICT_ERR_OPEN[] = "couldn't open the file";
const char DICT_ERR_TOO_LONG[] = "line too long (max 1024)";
const char DICT_ERR_NO_PARAM[] = "data outside of a parameter";
const char DICT_ERR_HEADER[] = "invalid header syntax";
const char DICT_ERR_NO_SECTION[] = "data outside of a section";
const char DICT_ERR_LINE[] = "invalid dictionary line syntax";
const char DICT_ERR_READ[] = "couldn't read the file";
const char DICT_ERR_WRITE[] = "couldn't write the file";
const char DICT_ERR_NAME[] = "name can't be written to the file";
const char DICT_ERR_KEEP[] = "couldn't keep a copy of the unread file";
const char DICT_ERR_NOT_REGULAR[] = "not a regular file";
const char DICT_ERR_NUL[] = "NUL byte in the line";
const char DICT_ERR_CHANGED[] = "the file changed during the save";

// Only measures, so callers can copy the trimmed part in one go. Text that is all white space
// gives 0.
size_t dict_trimmed_length(const char *text, size_t length)
{
    while (length > 0 && dict_is_space(text[length - 1]))
        --length;
    return length;
}

// `text` needs no NUL at `length`; the copy gets its own. The caller owns the copy and releases it
// with free().
char *dict_copy(const char *text, size_t length)
{
    char *copy = static_cast<char *>(malloc(length + 1));
    memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

char *dict_copy(const char *text)
{
    return dict_copy(text, strlen(text));
}

// A null separator joins the two directly. `b` is read by length and needs no NUL, which lets
// callers pass a trimmed part of a longer text.
char *dict_join(const char *a, const char *separator, const char *b, size_t b_length)
{
    size_t a_length = strlen(a);
    size_t s_length = separator ? strlen(separator) : 0;
    char *joined = static_cast<char *>(malloc(a_length + s_length + b_length + 1));
    memcpy(joined, a, a_length);
    if (separator)
        memcpy(joined + a_length, separator, s_length);
    memcpy(joined + a_length + s_length, b, b_length);
    joined[a_length + s_length + b_length] = '\0';
    return joined;
}

// A null *text counts as empty. The join is made before the old text is freed, since it reads from
// it.
void dict_append_text(char **text, const char *more, size_t length)
{
    char *joined = dict_join(*text ? *text : "", nullptr, more, length);
    free(*text);
    *text = joined;
}

static void free_param(dict_param *p)
{
    free(p->name);
    free(p->value);
    free(p->comments);
    free(p);
}

static void free_params(dict_param *p)
{
    while (p) {
        dict_param *next = p->next;
        free_param(p);
        p = next;
    }
}

// Does not touch the list or index of the type: a section that leaves a living type goes through
// unlink_section first. The index comes from new and needs delete; the rest is released with
// free().
static void free_section(dict_section *s)
{
    free_params(s->params);
    delete s->index;
    free(s->name);
    free(s->comments);
    free(s);
}

static void free_type(dict_type *t)
{
    while (t->sections) {
        dict_section *next = t->sections->next;
        free_section(t->sections);
        t->sections = next;
    }
    delete t->index;
    free(t->name);
    free(t);
}

// Sets the fields without freeing anything, so a dictionary already filled has to go through
// dict_free first or its contents leak.
void dict_init(dictionary *d)
{
    d->types = nullptr;
    d->error_line = -1;
    d->error_message = nullptr;
    d->error_number = 0;
    d->unread = nullptr;
    d->comments = nullptr;
    d->byte_order_mark = false;
}

// Leaves the lists and the comments null, so a second call finds nothing to free. The error fields
// and the byte order mark flag keep their values.
void dict_free(dictionary *d)
{
    while (d->types) {
        dict_type *next = d->types->next;
        free_type(d->types);
        d->types = next;
    }
    while (d->unread) {
        dict_unread *next = d->unread->next;
        free(d->unread->path);
        free(d->unread);
        d->unread = next;
    }
    free(d->comments);
    d->comments = nullptr;
}

static dict_type *find_type(const dictionary *d, const char *type)
{
    for (dict_type *t = d->types; t; t = t->next)
        if (strcmp(t->name, type) == 0)
            return t;
    return nullptr;
}

// A null name stands for the type's first section.
static dict_section *find_section(const dict_type *t, const char *name)
{
    if (!t)
        return nullptr;
    if (!name)
        return t->sections;
    // The index is made together with the type in dict_section_get, so it needs no null check.
    // Names match exactly, capitals included.
    const auto found = t->index->by_name.find(name);
    return found == t->index->by_name.end() ? nullptr : found->second;
}

// A null section gives null, so a lookup can pass on the result of find_section unchecked.
static dict_param *find_param(const dict_section *s, const char *key)
{
    if (!s)
        return nullptr;
    if (s->index) {
        const auto found = s->index->by_name.find(key);
        return found == s->index->by_name.end() ? nullptr : found->second;
    }
    for (dict_param *p = s->params; p; p = p->next)
        if (strcmp(p->name, key) == 0)
            return p;
    return nullptr;
}

// The caller has made sure that the key is not in the section yet; the list would otherwise hold
// it twice while the index kept only the first.
static void append_param(dict_section *s, dict_param *p)
{
    p->next = nullptr;
    if (s->last_param)
        s->last_param->next = p;
    else
        s->params = p;
    s->last_param = p;
    ++s->param_count;
    if (s->index) {
        s->index->by_name.emplace(p->name, p);
    } else if (s->param_count > kParamsSearchedDirectly) {
        // The ninth key brings the index: p is already linked, so the loop enters all nine. Later
        // keys are added one at a time above. The index then stays, even if removals bring the
        // count back to eight or fewer.
        s->index = new dict_param_index;
        for (dict_param *q = s->params; q; q = q->next)
            s->index->by_name.emplace(q->name, q);
    }
}

// Takes p out of s's list (prior: the key before it, or null for the first).
static void unlink_param(dict_section *s, dict_param *prior, dict_param *p)
{
    (prior ? prior->next : s->params) = p->next;
    // When p was the only key, prior is null, and both ends of the list become null.
    if (s->last_param == p)
        s->last_param = prior;
    --s->param_count;
    // The lookup reads p's name, so p may be freed only after this. From here on p belongs to the
    // caller, who frees it or appends it elsewhere.
    if (s->index)
        s->index->by_name.erase(p->name);
    p->next = nullptr;
}

static void append_section(dict_type *t, dict_section *s)
{
    s->next = nullptr;
    s->previous = t->last_section;
    if (t->last_section)
        t->last_section->next = s;
    else
        t->sections = s;
    t->last_section = s;
    ++t->section_count;
    t->index->by_name.emplace(s->name, s);
}

// Each neighbour's link is mended, or the type's own first or last pointer where there is no
// neighbour. The section's name must still be alive, because the index entry is erased by it.
static void unlink_section(dict_type *t, dict_section *s)
{
    (s->previous ? s->previous->next : t->sections) = s->next;
    (s->next ? s->next->previous : t->last_section) = s->previous;
    --t->section_count;
    t->index->by_name.erase(s->name);
    s->next = s->previous = nullptr;
}

int32_t dict_section_count(const dictionary *d, const char *type)
{
    const dict_type *t = find_type(d, type);
    return t ? t->section_count : 0;
}

// Walks from the first section on each call, so going through a long type by index gets slow;
// dict_first_section and the `next` links visit the same sections in one pass. An index out of
// range gives "".
const char *dict_section_name(const dictionary *d, const char *type, int32_t index)
{
    const dict_type *t = find_type(d, type);
    if (!t || index < 0)
        return "";
    for (const dict_section *s = t->sections; s; s = s->next, --index)
        if (index == 0)
            return s->name;
    return "";
}

// Finds the section or makes it, along with its type if need be, so it does not return null for a
// missing name. A null name gives the type's first section, or a new one named "" when there is
// none.
dict_section *dict_section_get(dictionary *d, const char *type, const char *name)
{
    dict_type *t = find_type(d, type);
    if (!t) {
        t = static_cast<dict_type *>(calloc(1, sizeof(dict_type)));
        t->name = dict_copy(type);
        t->index = new dict_section_index;
        // `end` points at the link to fill, so an empty list needs no case of its own, and new
        // types keep the order in which they came.
        dict_type **end = &d->types;
        while (*end)
            end = &(*end)->next;
        *end = t;
    }
    dict_section *s = find_section(t, name);
    if (!s) {
        s = static_cast<dict_section *>(calloc(1, sizeof(dict_section)));
        s->name = dict_copy(name ? name : "");
        append_section(t, s);
    }
    return s;
}

dict_param *dict_param_get(dict_section *s, const char *key)
{
    dict_param *p = find_param(s, key);
    if (!p) {
        p = static_cast<dict_param *>(calloc(1, sizeof(dict_param)));
        p->name = dict_copy(key);
        // A value is at least "", which lets dict_param_assign and dict_get use it without a null
        // check.
        p->value = dict_copy("");
        append_param(s, p);
    }
    return p;
}

const dict_section *dict_section_find(const dictionary *d, const char *type, const char *name)
{
    return find_section(find_type(d, type), name);
}

dict_param *dict_param_find(const dict_section *s, const char *key)
{
    return find_param(s, key);
}

bool dict_param_remove(dict_section *s, const char *key)
{
    dict_param *p = find_param(s, key);
    if (!p)
        return false;
    // Keys link forwards only, so the one before p has to be searched for.
    dict_param *prior = nullptr;
    for (dict_param *q = s->params; q != p; q = q->next)
        prior = q;
    unlink_param(s, prior, p);
    free_param(p);
    return true;
}

// Trailing white space is dropped. Without `replace`, a value is added after a comma: "a" and then
// "b " give "a,b". An empty value takes the new text without a comma. The old value is freed last,
// since the join reads it and `value` may point into it.
void dict_param_assign(dict_param *p, const char *value, bool replace)
{
    size_t length = dict_trimmed_length(value, strlen(value));
    char *joined = (replace || p->value[0] == '\0') ? dict_copy(value, length)
                                                    : dict_join(p->value, ",", value, length);
    free(p->value);
    p->value = joined;
}

// The line break is put in even when the value is still empty, so the text then starts with "\n".
void dict_param_continue(dict_param *p, const char *text)
{
    char *joined = dict_join(p->value, "\n", text, dict_trimmed_length(text, strlen(text)));
    free(p->value);
    p->value = joined;
}

void dict_store(dictionary *d, const char *type, const char *section, const char *key,
                const char *value, bool replace)
{
    dict_param_assign(dict_param_get(dict_section_get(d, type, section), key), value, replace);
}

void dict_set(dictionary *d, const char *type, const char *section, const char *key,
              const char *value)
{
    dict_store(d, type, section, key, value, true);
}

void dict_add(dictionary *d, const char *type, const char *section, const char *key,
              const char *value)
{
    dict_store(d, type, section, key, value, false);
}

void dict_add_long(dictionary *d, const char *type, const char *section, const char *key,
                   int32_t number)
{
    // The longest number, "-2147483648", takes 11 characters and the NUL.
    char text[16];
    snprintf(text, sizeof text, "%ld", static_cast<long>(number));
    dict_add(d, type, section, key, text);
}

// A missing type, section or key reads the same as an empty value: "". The text belongs to the
// dictionary and is freed when the key is next stored or removed, so a caller who needs it longer
// copies it.
const char *dict_get(const dictionary *d, const char *type, const char *section, const char *key)
{
    const dict_param *p = find_param(find_section(find_type(d, type), section), key);
    return p ? p->value : "";
}

const char *dict_get_default(const dictionary *d, const char *type, const char *section,
                             const char *key, const char *def)
{
    const char *value = dict_get(d, type, section, key);
    return value[0] ? value : def;
}

// Leading white space, an optional sign and decimal digits, nothing after
// them, and a value that fits 32 bits; anything else gives the default.
static int32_t read_long(const char *value, int32_t def)
{
    if (!value[0])
        return def;
    const char *p = value;
    while (dict_is_space(*p))
        ++p;
    if (*p == '-' || *p == '+')
        ++p;
    // "-", "- 5" and "abc" end here with the default.
    if (*p < '0' || *p > '9')
        return def;
    char *end = nullptr;
    // strtoll sets errno only on failure, so an old ERANGE has to be cleared first. A number such
    // as 3000000000 converts well and is then refused by the 32-bit range; a longer one is refused
    // through ERANGE. "12 " fails because text follows the digits.
    errno = 0;
    long long number = strtoll(value, &end, 10);
    if (*end != '\0' || errno == ERANGE || number < INT32_MIN || number > INT32_MAX)
        return def;
    return static_cast<int32_t>(number);
}

int32_t dict_get_long(const dictionary *d, const char *type, const char *section, const char *key,
                      int32_t def)
{
    return read_long(dict_get(d, type, section, key), def);
}

// With key "Line" and sub-key "5", "Line:5" is asked first, then "Line", then the default is
// given. An empty value counts as missing at each step. The composite can be freed at once because
// the value found lies in the dictionary.
const char *dict_get_sub(const dictionary *d, const char *type, const char *section,
                         const char *key, const char *sub_key, const char *def)
{
    char *composite = dict_join(key, ":", sub_key, strlen(sub_key));
    const char *value = dict_get(d, type, section, composite);
    free(composite);
    if (!value[0])
        value = dict_get(d, type, section, key);
    return value[0] ? value : def;
}

int32_t dict_get_sub_long(const dictionary *d, const char *type, const char *section,
                          const char *key, const char *sub_key, int32_t def)
{
    // The empty default makes read_long return `def` when neither key has a value.
    return read_long(dict_get_sub(d, type, section, key, sub_key, ""), def);
}

void dict_remove_section(dictionary *d, const char *type, const char *section)
{
    // `tp` points at the link that leads to the type, so the type can be taken out below without
    // knowing the one before it.
    dict_type **tp = &d->types;
    while (*tp && strcmp((*tp)->name, type) != 0)
        tp = &(*tp)->next;
    if (!*tp)
        return;
    dict_type *t = *tp;
    dict_section *s = find_section(t, section);
    if (!s)
        return;
    unlink_section(t, s);
    free_section(s);
    // A type goes with its last section, so pointers to the type are not to be kept across this
    // call.
    if (!t->sections) {
        *tp = t->next;
        free_type(t);
    }
}

const dict_section *dict_first_section(const dictionary *d, const char *type)
{
    const dict_type *t = find_type(d, type);
    return t ? t->sections : nullptr;
}

// Changes the name in place, so the section keeps its position, keys and comments. It is refused
// when the new name is taken, even by the section itself, and a null `section` does not stand for
// the first one here.
bool dict_rename_section(dictionary *d, const char *type, const char *section, const char *name)
{
    dict_type *t = find_type(d, type);
    dict_section *s = section ? find_section(t, section) : nullptr;
    if (!s || find_section(t, name))
        return false;
    // The index views the old name, so its entry goes before that name is freed, and a new entry
    // is made from the copy.
    t->index->by_name.erase(s->name);
    free(s->name);
    s->name = dict_copy(name);
    t->index->by_name.emplace(s->name, s);
    return true;
}

// Where both sections have a value, that of `into` stays. With A=1 and an empty B in `into`, and
// A=2, B=3 and C=4 in `from`, the result is A=1, B=3, C=4. Keys new to `into` go to its end in
// their old order.
bool dict_merge_section(dictionary *d, const char *type, const char *into, const char *from)
{
    dict_type *t = find_type(d, type);
    dict_section *target = into ? find_section(t, into) : nullptr;
    dict_section *source = from ? find_section(t, from) : nullptr;
    if (!target || !source || target == source)
        return false;
    while (dict_param *p = source->params) {
        // The first key is taken out each time, so it has no predecessor, and the loop ends when
        // the source is empty.
        unlink_param(source, nullptr, p);
        dict_param *held = find_param(target, p->name);
        if (!held) {
            // The key itself moves over, name, value and comments, so it must not be freed.
            append_param(target, p);
            continue;
        }
        // After the swap p carries the empty value, and free_param releases that one with the rest
        // of p.
        if (held->value[0] == '\0')
            std::swap(held->value, p->value);
        if (p->comments)
            dict_append_text(&held->comments, p->comments, strlen(p->comments));
        free_param(p);
    }
    if (source->comments)
        dict_append_text(&target->comments, source->comments, strlen(source->comments));
    // The source has no keys left by now. The type stays, since the target is still in it.
    dict_remove_section(d, type, from);
    return true;
}

// Quotes protect commas: a,"b,c",d gives the items a, then b,c, then d. White space is kept, and
// an empty value gives one empty item. A quote left open runs to the end of the value. The list
// ends with a null pointer and is released with dict_free_list.
char **dict_split_list(const char *value)
{
    enum { PLAIN, QUOTED, QUOTE_SEEN } state = PLAIN;
    size_t length = strlen(value);

    // Items never take more room than the value: quotes are dropped and
    // each item-ending comma becomes the item's terminating NUL.
    char *block = static_cast<char *>(malloc(length + 1));
    // Quoted commas are counted as well, so this may be more than the items found but is not less.
    // The list gets one more place for the closing null.
    size_t items = 1;
    for (const char *p = value; *p; ++p)
        if (*p == ',')
            ++items;
    char **list = static_cast<char **>(malloc((items + 1) * sizeof(char *)));

    size_t count = 0;
    char *out = block;
    list[count++] = out;
    for (const char *p = value; *p; ++p) {
        char c = *p;
        bool ends_item = false;
        switch (state) {
        case PLAIN:
            if (c == '"')
                state = QUOTED;
            else if (c == ',')
                ends_item = true;
            else
                *out++ = c;
            break;
        case QUOTED:
            if (c == '"')
                state = QUOTE_SEEN;
            else
                *out++ = c;
            break;
        // A quote inside quotes is either the closing one or the first of a pair, and the next
        // character decides. A pair stands for one quote: "a""b" gives a"b.
        case QUOTE_SEEN:
            if (c == '"') {
                *out++ = c;
                state = QUOTED;
            } else if (c == ',') {
                ends_item = true;
                state = PLAIN;
            } else {
                *out++ = c;
                // Text straight after a closing quote joins the same item: "a"b gives ab.
                state = PLAIN;
            }
            break;
        }
        if (ends_item) {
            *out++ = '\0';
            // The next item starts right behind the NUL just written, so all items lie one after
            // another in the one block.
            list[count++] = out;
        }
    }
    *out = '\0';
    list[count] = nullptr;
    return list;
}

void dict_free_list(char **list)
{
    if (!list)
        return;
    // The first item starts at the beginning of the block that holds the text of all items, so
    // this one call frees them all. The caller must therefore leave list[0] unchanged and not free
    // single items.
    free(list[0]);
    free(list);
}
