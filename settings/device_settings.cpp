// Per-device settings: the program's one dictionary, loaded once at
// start-up, answering questions by device id from sections of type
// "Device" named after the id. The program names a section in lower-case
// hexadecimal of at least four digits; a section written by hand may spell
// the id otherwise (capitals, other leading zeros, "0x"), and every lookup
// reads it the same way. A store moves the id's sections into one, under
// the program's own spelling. The file is shared with other programs, which
// may write it while this one runs: see shared_settings_file.h.
#include "device_settings.h"
#include "dict.h"
#include "settings_location.h"
#include "shared_settings_file.h"
#include "zel_vocabulary.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <unordered_map>
#include <vector>

namespace {

const char DEVICE_TYPE[] = "Device";
const char DEFAULT_PATH[] = "vevezuveru.rc";

// Module state: lives from settings_load to the end of the program.
SharedSettingsFile *settings_file = nullptr;
bool settings_loaded = false;
device_settings *settings_cache = nullptr;
// Made at first use, so that a settings_load during another file's static
// initialisation finds it made.
std::unordered_map<int32_t, device_settings *> &settings_by_id()
{
    static std::unordered_map<int32_t, device_settings *> byId;
    return byId;
}
bool settings_failed = false;
bool settings_stopped = false;
SettingsLocation::Source settings_source = SettingsLocation::NAMED;
bool settings_named_missing = false;

void print_notice(const char *text)
{
    fprintf(stderr, "%s\n", text);
}
void (*settings_notice)(const char *) = print_notice;

dictionary *settings_dict()
{
    return &settings_file->Dict();
}

// Holds the default name built by the last device_settings_name or
// device_settings_line_name call.
char default_name[48];

bool equals_ignoring_case(const char *a, const char *b)
{
    for (;; ++a, ++b) {
        char ca = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a - 'A' + 'a') : *a;
        char cb = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b - 'A' + 'a') : *b;
        if (ca != cb)
            return false;
        if (!ca)
            return true;
    }
}

// A section name read as a device id: hexadecimal with an optional sign and
// 0x prefix, nothing else, and within 32 bits ("ffffffff" is the id -1).
bool read_device_id(const char *name, int32_t *id)
{
    if (!name[0])
        return false;
    char *end = nullptr;
    errno = 0;
    long long number = strtoll(name, &end, 16);
    if (end == name || *end != '\0' || errno == ERANGE)
        return false;
    if (number < INT32_MIN || number > static_cast<long long>(UINT32_MAX))
        return false;
    *id = static_cast<int32_t>(static_cast<uint32_t>(number));
    return true;
}

// The "Device" sections of each id in file order, and the ids in the order
// of their first section: every lookup by id goes through this instead of
// reading every section. Made on the first lookup after the dictionary
// changed (a store, a load, a save's merge or a reload).
struct sections_by_id {
    std::unordered_map<int32_t, std::vector<const dict_section *>> sections;
    std::vector<int32_t> ids;
    bool made = false;
};
sections_by_id &device_sections()
{
    static sections_by_id index; // made at first use, as settings_by_id
    return index;
}

void forget_device_sections()
{
    device_sections().sections.clear();
    device_sections().ids.clear();
    device_sections().made = false;
}

const std::vector<const dict_section *> &sections_of(int32_t id)
{
    if (!device_sections().made) {
        for (const dict_section *section = dict_first_section(settings_dict(), DEVICE_TYPE);
             section; section = section->next) {
            int32_t named;
            if (!read_device_id(section->name, &named))
                continue;
            std::vector<const dict_section *> &list = device_sections().sections[named];
            if (list.empty())
                device_sections().ids.push_back(named);
            list.push_back(section);
        }
        device_sections().made = true;
    }
    static const std::vector<const dict_section *> none;
    const auto found = device_sections().sections.find(id);
    return found == device_sections().sections.end() ? none : found->second;
}

// The device's value of key: the first value that is not empty in the
// sections of its id, in file order, or "".
const char *device_value(const device_settings *s, const char *key)
{
    for (const dict_section *section : sections_of(s->id))
        if (const dict_param *p = dict_param_find(section, key))
            if (p->value[0])
                return p->value;
    return "";
}

// dict_get_sub over the sections of the device's id: "key:sub_key" in any
// of them wins over "key", which wins over the default.
const char *device_sub_value(const device_settings *s, const char *key, const char *sub_key,
                             const char *def)
{
    std::string composite = std::string(key) + ":" + sub_key;
    const char *value = device_value(s, composite.c_str());
    if (!value[0])
        value = device_value(s, key);
    return value[0] ? value : def;
}

// Makes the device's sections one section named by its key, where the
// first of them stands, so that a store neither duplicates nor hides a
// section written by hand.
void own_section(const device_settings *s)
{
    std::vector<std::string> names;
    for (const dict_section *section : sections_of(s->id))
        names.emplace_back(section->name);
    if (names.empty())
        return;
    for (size_t i = 1; i < names.size(); ++i)
        dict_merge_section(settings_dict(), DEVICE_TYPE, names[0].c_str(), names[i].c_str());
    if (names[0] != s->key)
        dict_rename_section(settings_dict(), DEVICE_TYPE, names[0].c_str(), s->key);
}

void store(device_settings *s, const char *key, const char *value)
{
    if (!settings_loaded)
        return;
    own_section(s);
    dict_set(settings_dict(), DEVICE_TYPE, s->key, key, value);
    forget_device_sections();
}

} // namespace

bool settings_load(const char *path)
{
    if (settings_loaded)
        return false;
    settings_loaded = true;
    settings_file = new SharedSettingsFile(path ? path : DEFAULT_PATH);
    const bool ok = settings_file->Load();
    forget_device_sections();
    settings_failed = !ok;
    settings_stopped = !ok && settings_dict()->unread != nullptr;
    return ok;
}

settings_open_result settings_open(const char *named, std::string *message)
{
    message->clear();
    if (settings_loaded)
        return SETTINGS_OPEN_OK;
    const SettingsLocation where = LocateSettingsFile(named ? named : "");
    struct stat info;
    const bool exists = stat(where.path.c_str(), &info) == 0;
    const bool ok = settings_load(where.path.c_str());
    settings_source = where.source;
    settings_file->SetMakeFolder(where.makeFolder);
    const bool named_explicitly = where.source == SettingsLocation::NAMED;
    if (!exists && !named_explicitly)
        return SETTINGS_OPEN_OK;
    if (!exists) {
        settings_named_missing = true;
        *message = "settings file " + where.path + ": does not exist";
        return SETTINGS_OPEN_REFUSED;
    }
    if (ok)
        return SETTINGS_OPEN_OK;
    *message = "settings file " + where.path;
    if (settings_error_line() >= 0)
        *message += ", line " + std::to_string(settings_error_line());
    *message += std::string(": ") + settings_error_text();
    return named_explicitly ? SETTINGS_OPEN_REFUSED : SETTINGS_OPEN_PARTLY;
}

std::string settings_file_description()
{
    if (!settings_loaded)
        return "none";
    return settings_file->Path() + " (" + SettingsSourceText(settings_source) + ")";
}

bool settings_named_file_missing()
{
    return settings_named_missing;
}

bool settings_save()
{
    if (!settings_loaded)
        return false;
    const bool ok = settings_file->Save();
    forget_device_sections(); // the save may have merged another program's text
    settings_failed = !ok;
    if (!settings_file->Notice().empty() && settings_notice)
        settings_notice(settings_file->Notice().c_str());
    return ok;
}

settings_reload_result settings_reload()
{
    if (!settings_loaded)
        return SETTINGS_UNCHANGED;
    const settings_reload_result result = settings_file->Reload();
    if (result == SETTINGS_RELOADED || result == SETTINGS_NOT_RELOADED)
        settings_failed = result == SETTINGS_NOT_RELOADED;
    if (result == SETTINGS_RELOADED) {
        settings_stopped = false;
        forget_device_sections();
    }
    return result;
}

unsigned long settings_adoptions()
{
    return settings_loaded ? settings_file->Adoptions() : 0;
}

int settings_settle_wait_ms()
{
    return settings_loaded ? static_cast<int>(settings_file->SettleWait().count()) : 0;
}

void settings_set_notice_handler(void (*handler)(const char *text))
{
    settings_notice = handler;
}

const char *settings_file_path()
{
    return settings_loaded ? settings_file->Path().c_str() : nullptr;
}

const char *settings_error_text()
{
    return settings_failed ? settings_file->Error().c_str() : nullptr;
}

int settings_error_line()
{
    return settings_loaded ? settings_file->ErrorLine() : -1;
}

bool settings_load_stopped()
{
    return settings_stopped;
}

bool settings_file_unusable()
{
    return settings_loaded && settings_file->Unusable();
}

device_settings *device_settings_get(int32_t id)
{
    const auto known = settings_by_id().find(id);
    if (known != settings_by_id().end())
        return known->second;
    device_settings *s = static_cast<device_settings *>(calloc(1, sizeof(device_settings)));
    s->id = id;
    snprintf(s->key, sizeof s->key, "%s", ZelIdText(static_cast<uint32_t>(id)).c_str());
    s->next = settings_cache;
    settings_cache = s;
    settings_by_id().emplace(id, s);
    return s;
}

const char *device_settings_name(device_settings *s)
{
    snprintf(default_name, sizeof default_name, "Device #%s",
             ZelIdText(static_cast<uint32_t>(s->id)).c_str());
    if (!settings_loaded)
        return default_name;
    const char *name = device_value(s, "Name");
    return name[0] ? name : default_name;
}

void device_settings_set_name(device_settings *s, const char *name)
{
    store(s, "Name", name);
}

int device_settings_show_policy(device_settings *s)
{
    if (!settings_loaded)
        return SHOW_DEFAULT;
    const char *v = device_value(s, "Show");
    if (equals_ignoring_case(v, "Ignore"))
        return SHOW_IGNORE;
    if (equals_ignoring_case(v, "Never"))
        return SHOW_NEVER;
    if (equals_ignoring_case(v, "Always"))
        return SHOW_ALWAYS;
    return SHOW_DEFAULT;
}

void device_settings_set_show_policy(device_settings *s, int policy)
{
    store(s, "Show", show_policy_name(policy));
}

int device_settings_line_kind(device_settings *s, int line)
{
    if (line <= 3)
        return MODULE_OUTPUT;
    return device_settings_module(s, (line - 4) / 4);
}

const char *device_settings_line_name(device_settings *s, int line)
{
    int kind = device_settings_line_kind(s, line);
    snprintf(default_name, sizeof default_name, "%sput #%d", kind == MODULE_OUTPUT ? "Out" : "In",
             kind == MODULE_INPUT ? line - 4 : line);
    if (!settings_loaded)
        return default_name;
    char number[16];
    snprintf(number, sizeof number, "%d", line);
    return device_sub_value(s, "Line", number, default_name);
}

void device_settings_set_line_name(device_settings *s, int line, const char *name)
{
    char key[24];
    snprintf(key, sizeof key, "Line:%d", line);
    store(s, key, name);
}

namespace {

// The ROM code as the key's lower-case sub-key; false for anything else.
bool sensor_key(const char *rom, char lower[17])
{
    for (int i = 0; i < 16; ++i) {
        const char c = rom[i];
        if (c >= 'A' && c <= 'F')
            lower[i] = static_cast<char>(c - 'A' + 'a');
        else if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))
            lower[i] = c;
        else
            return false;
    }
    lower[16] = '\0';
    return rom[16] == '\0';
}

} // namespace

const char *device_settings_sensor_name(device_settings *s, const char *rom)
{
    char lower[17];
    if (!settings_loaded || !sensor_key(rom, lower))
        return "";
    // The exact key: a bare "Sensor" line would otherwise name every sensor.
    char key[24];
    snprintf(key, sizeof key, "Sensor:%s", lower);
    return device_value(s, key);
}

void device_settings_set_sensor_name(device_settings *s, const char *rom, const char *name)
{
    char lower[17];
    if (!sensor_key(rom, lower))
        return;
    char key[24];
    snprintf(key, sizeof key, "Sensor:%s", lower);
    store(s, key, name);
}

int device_settings_module(device_settings *s, int slot)
{
    if (slot < 0 || slot > 1 || !settings_loaded)
        return MODULE_NONE;
    char key[24];
    snprintf(key, sizeof key, "Module%d", slot);
    const char *v = device_sub_value(s, key, "seen", "none");
    if (equals_ignoring_case(v, "input"))
        return MODULE_INPUT;
    if (equals_ignoring_case(v, "output"))
        return MODULE_OUTPUT;
    return MODULE_NONE;
}

bool device_settings_module_seen(device_settings *s, int slot)
{
    if (slot < 0 || slot > 1 || !settings_loaded)
        return false;
    char key[24];
    snprintf(key, sizeof key, "Module%d:seen", slot);
    return dict_get(settings_dict(), DEVICE_TYPE, s->key, key)[0] != '\0';
}

void device_settings_set_module(device_settings *s, int slot, int kind, bool seen)
{
    char key[32];
    snprintf(key, sizeof key, "Module%d%s", slot, seen ? ":seen" : "");
    store(s, key, module_kind_name(kind));
}

void settings_ids_with_show_policy(int policy, device_id_list *list)
{
    list->count = 0;
    list->ids = nullptr;
    if (!settings_loaded)
        return;
    const char *wanted = show_policy_name(policy);
    sections_of(0); // makes the list of ids
    const std::vector<int32_t> ids = device_sections().ids;
    list->ids = static_cast<int32_t *>(malloc((ids.empty() ? 1 : ids.size()) * sizeof(int32_t)));
    // The id's Show value, read as for any lookup from all its sections.
    for (int32_t id : ids)
        if (equals_ignoring_case(device_value(device_settings_get(id), "Show"), wanted))
            list->ids[list->count++] = id;
}

void settings_always_shown_ids(device_id_list *list)
{
    settings_ids_with_show_policy(SHOW_ALWAYS, list);
}

void device_id_list_free(device_id_list *list)
{
    free(list->ids);
    list->ids = nullptr;
    list->count = 0;
}

const char *module_kind_name(int kind)
{
    switch (kind) {
    case MODULE_INPUT:
        return "input";
    case MODULE_OUTPUT:
        return "output";
    default:
        return "none";
    }
}

const char *show_policy_name(int policy)
{
    switch (policy) {
    case SHOW_DEFAULT:
        return "Default";
    case SHOW_NEVER:
        return "Never";
    case SHOW_IGNORE:
        return "Ignore";
    default:
        return "Always";
    }
}
