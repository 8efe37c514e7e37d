// Per-device settings on top of the settings file: display names, show
// policies, declared slot modules and line names, keyed by device id in
// sections of type "Device". Holds the program's one dictionary. One thread
// at a time (the window's GUI thread, a service's own thread): lookups by
// id go through an index made on the first lookup after a change.
#ifndef ZEL_SETTINGS_DEVICE_SETTINGS_H
#define ZEL_SETTINGS_DEVICE_SETTINGS_H

#include <stdint.h>

#include <string>

#include "shared_settings_file.h"
#include "zel_vocabulary.h"

enum { SHOW_ALWAYS = 0, SHOW_DEFAULT = 1, SHOW_NEVER = 2, SHOW_IGNORE = 3 };

struct device_settings {
    int32_t id;
    char key[12]; // the id as "%04x"; room for the eight digits of any 32-bit id
    device_settings *next;
};

struct device_id_list {
    int32_t count;
    int32_t *ids;
};

struct dictionary;

// Loads the settings file once. A path that names a folder, a pipe or any
// other file that is not a regular file is refused at once (not waited on).
bool settings_load(const char *path);

enum settings_open_result {
    SETTINGS_OPEN_OK,      // loaded whole, or the default file is missing (normal, silent)
    SETTINGS_OPEN_PARTLY,  // the default file stopped at an error or cannot be used
    SETTINGS_OPEN_REFUSED, // the file named explicitly does not exist, is not a regular
                           // file or stops at an error
};
// Finds the settings file by the rule of settings_location.h (`named`: the
// file named on the command line or in a configuration; null or "" for
// none) and loads it with settings_load. Unless OK, *message names the file
// (and the line) and says what is wrong, for the program to report: zelctl
// and the services refuse a file named explicitly; the window tells the
// user and goes on. What was read before an error is used.
settings_open_result settings_open(const char *named, std::string *message);
// "PATH (how it was chosen)", as every program reports the file it uses
// ("none" before settings_open or settings_load).
std::string settings_file_description();
// Whether settings_open found the file named explicitly missing (a save
// will make it).
bool settings_named_file_missing();
// Writes the settings; when another program has changed the file since this
// one last read or wrote it, only this program's own changes are carried
// over to the file as it is now (see device_settings.cpp).
bool settings_save();

// Reads the file again if another program changed it; this program's own
// changes not yet saved stay on top. SETTINGS_NOT_RELOADED (once per text):
// it does not load completely, the settings stay as they were, and
// settings_error_text and settings_error_line say why. SETTINGS_BEING_WRITTEN:
// another program is writing the file in place; ask again after
// settings_settle_wait_ms.
settings_reload_result settings_reload();
// After SETTINGS_BEING_WRITTEN: milliseconds until the file may have settled.
int settings_settle_wait_ms();
// Counts the times the settings took in another program's edit, by a
// reload or by a save that merged onto it: a follower that sees the count
// move after SETTINGS_UNCHANGED shows what a save brought in.
unsigned long settings_adoptions();

// Where the settings say what the user should know that is no failure (a
// key that another program changed too); stderr until set. Null: nowhere.
void settings_set_notice_handler(void (*handler)(const char *text));

// The settings file's path; null before settings_load.
const char *settings_file_path();
// Why the last load or save failed: the reader's or writer's message and,
// where there is one, the system's reason; null after a success.
const char *settings_error_text();
// The line at which the last load stopped, or -1.
int settings_error_line();
// Whether the load stopped at an error in a file that exists (or could not
// read it): the first save keeps that file as a ".bak" copy first.
bool settings_load_stopped();
// Whether the path names a folder, a pipe or another file that is not a
// regular file: nothing was read, and no save will write it.
bool settings_file_unusable();

device_settings *device_settings_get(int32_t id);
const char *device_settings_name(device_settings *s);
void device_settings_set_name(device_settings *s, const char *name);
int device_settings_show_policy(device_settings *s);
void device_settings_set_show_policy(device_settings *s, int policy);
const char *device_settings_line_name(device_settings *s, int line);
void device_settings_set_line_name(device_settings *s, int line, const char *name);
// The name of the 1-Wire sensor with this ROM code (16 hex digits, byte 7
// first, as the status text shows it), "" when it has none; kept under
// "Sensor:<rom code>". An empty name removes nothing but reads as none.
const char *device_settings_sensor_name(device_settings *s, const char *rom);
void device_settings_set_sensor_name(device_settings *s, const char *rom, const char *name);
int device_settings_module(device_settings *s, int slot);
// Whether the slot's module is the one the controller reported (a "seen"
// kind), which a declared one cannot override.
bool device_settings_module_seen(device_settings *s, int slot);
void device_settings_set_module(device_settings *s, int slot, int kind, bool seen);
int device_settings_line_kind(device_settings *s, int line);

void settings_always_shown_ids(device_id_list *list);
// Ids of the "Device" sections whose Show value names `policy` (any case);
// "Default" lists only sections that say so, not every id without a Show.
void settings_ids_with_show_policy(int policy, device_id_list *list);
void device_id_list_free(device_id_list *list);

const char *module_kind_name(int kind);
const char *show_policy_name(int policy);

#endif
