// ZEL0xx device access: a small procedural protocol library on top of hidapi.
//
// One open controller is a zel_handle; every report goes through the handle's
// transport table with a strict byte-count check. Results: 0 or a byte count
// for success, -1 for failure. Every call that fails on a handle leaves its
// reason in the handle (zel_error_text): the transport's own text for a
// failed transfer, ours for a wrong byte count or a wrong argument. A call
// that succeeds clears nothing, so callers clear the text before a call whose
// failure they report. A null handle has nowhere to keep a text.
// Only this library talks to hidapi.
#ifndef ZEL_DEVACCESS_ZEL_H
#define ZEL_DEVACCESS_ZEL_H

#include <stdint.h>
#include <wchar.h>

#include "zel_vocabulary.h"

struct hid_device_;
struct zel_handle;

// Transport operations shared by every handle (one constant table).
struct zel_link_ops {
    int (*get_feature)(zel_handle *h, int report_id, unsigned char *buf, int len);
    int (*send_feature)(zel_handle *h, const unsigned char *buf, int len);
    int (*close)(zel_handle *h);
    int (*nop)(zel_handle *h);
    int (*read_input)(zel_handle *h, unsigned char *buf);
    // Takes the controller's configuration lock without waiting: 0 when
    // taken, else -1 (errno EWOULDBLOCK while another holder has it).
    int (*try_lock)(zel_handle *h);
    void (*unlock)(zel_handle *h);
};

// One open controller. Created by discovery, freed by zel_close.
struct zel_handle {
    const zel_link_ops *ops;
    int32_t version;            // firmware version from the info report; 0 until read
    const char *error_text;     // last error text, or null
    int32_t error_owned;        // non-zero when error_text is heap memory we free
    hid_device_ *hid;           // the hidapi device (behind the simulator), else null
    zel_handle *next_open;      // link in zel_open_handles, newest first
    int32_t fd;                 // the hidraw node's descriptor (the programs), else -1
    int32_t transport_errno;    // errno of the last failed hidraw call, 0 when none
    const char *transport_call; // that call's name, e.g. "ioctl (GFEATURE)"
};

// Every handle that is open, newest first. Handles are made and closed under
// a lock, so different threads may open and close their own handles; walk
// the list only while no other thread does either.
extern zel_handle *zel_open_handles;

// Modes of zel_set_error.
enum {
    ZEL_TEXT_BORROW = 0, // static text, not freed
    ZEL_TEXT_ADOPT = 1,  // caller hands over a malloc'ed string
    ZEL_TEXT_COPY = 2    // the library keeps a heap copy
};

// Error texts recorded in a handle.
extern const char ZEL_ERR_READ_COUNT[]; // "wrong count on reading from the device"
extern const char ZEL_ERR_SEND_COUNT[]; // "error sending info to device (wrong count)"
extern const char ZEL_ERR_NO_ANSWER[];  // "the device did not answer": a failed transfer
                                        // for which the transport gives no text
extern const char ZEL_ERR_NO_BUFFER[];  // "no buffer for the data"
extern const char ZEL_ERR_REGISTER[];   // "no such reaction register (0-7)"

// ---- link and report exchange ----
zel_handle *zel_handle_create(hid_device_ *hid);
int zel_get_feature(zel_handle *h, int report_id, unsigned char *buf, int len);
int zel_close(zel_handle *h);
int zel_nop(zel_handle *h);
int zel_read_input(zel_handle *h, unsigned char *buf);
int32_t zel_version(const zel_handle *h);
const char *zel_error_text(const zel_handle *h);
void zel_set_error(zel_handle *h, const char *text, int mode);
// Forgets the handle's error text (freeing an owned one), so that the text
// after a call is that call's own.
void zel_clear_error(zel_handle *h);
// The transport's own text for its last failure on the handle (the failed
// hidraw call and its errno, or hidapi's hid_error) as UTF-8 in `out` (capacity bytes, terminator
// included); empty when it has none.
void zel_transport_error_text(const zel_handle *h, char *out, int capacity);
// Records why a transfer that returned `result` failed: with a negative
// result the transport's own text (ZEL_ERR_NO_ANSWER when it has none), else
// `wrong_count_text`.
void zel_note_transfer_failure(zel_handle *h, int result, const char *wrong_count_text);
int zel_read_report(zel_handle *h, int report_id, unsigned char *buf64);

// The controller's configuration lock: one holder at a time among every
// program, and every handle, on the controller (an advisory lock on the
// node; behind the simulator, one lock for the process). Whoever reads a
// configuration word to write it back changed holds it from the read to
// the check after the write, so that no two such writes lose one another.
// 0 when taken; -1 with the reason in the handle while another holder has
// it (ZEL_ERR_LOCKED) or when the node cannot be locked.
int zel_try_lock_configuration(zel_handle *h);
void zel_unlock_configuration(zel_handle *h);
extern const char ZEL_ERR_LOCKED[]; // "another program is changing the configuration"

// ---- reports and commands ----
enum {
    ZEL_REPORT_BULK = 1,
    ZEL_REPORT_INFO = 2,
    ZEL_REPORT_STATE = 3,
    ZEL_REPORT_COMMAND = 4,
    ZEL_REPORT_SUBCOMMAND = 5,
    ZEL_REPORT_VALUES = 6,
    ZEL_REPORT_EXTRA = 7
};

enum {
    ZEL_REPORT_LEN = 64,
    ZEL_COMMAND_LEN = 8,
    ZEL_SUBCOMMAND_LEN = 16,
    ZEL_VALUES_LEN = 17,
    ZEL_BULK_LEN_OLD = 128,
    ZEL_BULK_LEN_NEW = 64
};

enum {
    ZEL_CMD_SET_HW_CONFIG = 21,
    ZEL_CMD_SET_USER_CONFIG = 22,
    ZEL_CMD_SET_ID = 23,
    ZEL_CMD_SET_REACTION = 24,
    ZEL_CMD_SAVE_EEPROM = 25,
    ZEL_CMD_RESTORE_EEPROM = 26,
    ZEL_CMD_FACTORY_DEFAULTS = 27,
    ZEL_CMD_SET_OUTPUTS = 28
};

enum { ZEL_SUB_29 = 29, ZEL_SUB_33 = 33 };

// A controller has ZEL_LINE_COUNT lines (zel_vocabulary.h) and 8 reaction
// registers.
enum { ZEL_REACTION_REGISTERS = 8 };

// Firmware versions above (bulk length) or from (line mapping) this value
// behave the newer way.
enum { ZEL_VERSION_THRESHOLD = 4000000 };

// Offsets inside the reports.
enum {
    ZEL_INFO_VERSION = 4,
    ZEL_INFO_HW_CONFIG = 16,
    ZEL_INFO_USER_CONFIG = 20,
    ZEL_INFO_REACTION = 32,
    ZEL_STATE_COUNTERS = 4,
    ZEL_STATE_LINES = 20,
    ZEL_VALUES_FIRST = 1,
    ZEL_EXTRA_LAYOUT = 2,
    ZEL_EXTRA0_TEMPS = 24,
    ZEL_EXTRA0_ROMS = 32,
    ZEL_EXTRA1_TEMPS = 4,
    ZEL_EXTRA1_ROMS = 16
};

// Little-endian field access shared by the library's users.
uint16_t zel_get_u16(const unsigned char *p);
uint32_t zel_get_u32(const unsigned char *p);
void zel_put_u16(unsigned char *p, uint16_t v);
void zel_put_u32(unsigned char *p, uint32_t v);

int zel_read_info(zel_handle *h, unsigned char *buf64);
int zel_read_state(zel_handle *h, unsigned char *buf64);
int zel_read_extra_state(zel_handle *h, unsigned char *buf64);
int zel_counter_range(zel_handle *h, int *first, int *last);
// The counter range for a hardware configuration word already read.
void zel_counter_range_of(uint32_t hw_config, int *first, int *last);
int zel_read_values(zel_handle *h, int *values, int count);
int zel_send_command(zel_handle *h, unsigned char code, unsigned char index, uint32_t value);

int zel_set_hw_config(zel_handle *h, uint32_t word);
int zel_set_user_config(zel_handle *h, uint32_t word);
int zel_set_id(zel_handle *h, int32_t id);
int zel_set_reaction_register(zel_handle *h, int reg, uint32_t word); // reg 0-7, else -1
int zel_save_eeprom(zel_handle *h);
int zel_restore_eeprom(zel_handle *h);
int zel_factory_defaults(zel_handle *h);
int zel_set_outputs(zel_handle *h, uint32_t action_word);
int zel_command_32(zel_handle *h);
int zel_command_34(zel_handle *h);
int zel_simple_command(zel_handle *h, unsigned char code);

int zel_subcommand_29(zel_handle *h, uint16_t first, uint32_t second, unsigned char third);
int zel_subcommand_33(zel_handle *h, unsigned char first, const unsigned char data[8]);
int zel_read_bulk(zel_handle *h, unsigned char *buf128);

// The action word of command 28 for one line (0-11): action 1 = on, 2 = off.
// A line outside 0-11 gives 0, a word that changes nothing.
uint32_t zel_output_action_word(int line, bool on);

// ---- discovery ----
enum { ZEL_VENDOR_ID = 0x16C0, ZEL_PRODUCT_ID = 0x05DF };

extern const char *const zel_manufacturers[2];
extern const char *const zel_products[3];
extern const char *const zel_passive_products[1];

enum { ZEL_ASCII_MAX = 80 };

struct zel_found_device {
    int32_t serial_parts[3]; // the third is the device id; -1 when absent
    int32_t version;         // firmware version, 0 when unknown or passive
    zel_handle *handle;      // null for passive entries or once taken over
    zel_found_device *next;
    char *path;                         // hidapi's connection path (heap copy, freed with the list)
    char serial[ZEL_ASCII_MAX];         // the serial-number string as read
    char manufacturer[ZEL_ASCII_MAX];   // the manufacturer string as read
    unsigned char info[ZEL_REPORT_LEN]; // the info report read at discovery; zeros when
                                        // unread (version 0)
};

zel_found_device *zel_find_devices(int32_t id_filter);

void zel_free_found_devices(zel_found_device *list);

// A controller that enumeration lists (our ids, maker and product strings,
// all read from sysfs without opening it) but whose node could not be
// opened: no udev rule, the wrong group, held exclusively by another program.
struct zel_unopenable {
    int32_t serial_parts[3]; // as in zel_found_device
    int32_t access_denied;   // non-zero: the user may not read and write the node
    zel_unopenable *next;
    char *path; // the node (heap copy, freed with the list)
    char serial[ZEL_ASCII_MAX];
    char reason[128]; // the failed call's own reason, e.g. "Permission denied"
};

// zel_find_devices, which also lists in *unopenable (when not null) every
// controller it could not open, last found first. A node that went away
// between enumeration and opening is not listed, nor a device on our USB
// ids that is not a controller.
zel_found_device *zel_find_devices_noting(int32_t id_filter, zel_unopenable **unopenable);
// The same, leaving out (unopened) every node for which skip(path, context)
// answers non-zero: a program does not open again what it already holds.
zel_found_device *zel_find_devices_except(int32_t id_filter,
                                          int (*skip)(const char *path, void *context),
                                          void *context, zel_unopenable **unopenable);
void zel_free_unopenable(zel_unopenable *list);
void zel_wide_to_ascii(const wchar_t *src, char dst[ZEL_ASCII_MAX]);
// Fills parts from "hex:hex:hex"; parts absent from the text are -1, and an
// empty text gives 0, -1, -1. A field cut short by any other character is dropped.
void zel_parse_serial(const char *serial, int32_t parts[3]);

#endif
