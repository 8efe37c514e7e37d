// The controller's feature reports and commands, built and parsed on top of
// the handle's transport table.
#include "zel.h"

#include <string.h>

// Turns the controller's reports into values and callers' requests into reports, with multi-byte
// fields little-endian whatever the host's byte order. Reads go through zel_read_report or
// straight to the handle's operations table, and commands funnel into zel_send_command. The handle
// carries state between calls: a successful zel_read_info stores the version that zel_read_bulk
// later uses to choose its length, so the info report has to be read first. Failures come back as
// -1 or the transport's negative result, with a text left on a non-null handle.
uint16_t zel_get_u16(const unsigned char *p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t zel_get_u32(const unsigned char *p)
{
    // Each byte is widened before its shift: as a plain int, a top byte of 0x80 or more would be
    // shifted into the sign bit.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void zel_put_u16(unsigned char *p, uint16_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

void zel_put_u32(unsigned char *p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

// ---- reading ----

int zel_read_info(zel_handle *h, unsigned char *buf64)
{
    const int rc = zel_read_report(h, ZEL_REPORT_INFO, buf64);
    // Result 0 means a full-length report, and that neither pointer was null, so both can be used
    // here. After a failure the handle keeps its earlier version.
    if (rc == 0)
        h->version = static_cast<int32_t>(zel_get_u32(buf64 + ZEL_INFO_VERSION));
    return rc;
}

int zel_read_state(zel_handle *h, unsigned char *buf64)
{
    return zel_read_report(h, ZEL_REPORT_STATE, buf64);
}

int zel_read_extra_state(zel_handle *h, unsigned char *buf64)
{
    return zel_read_report(h, ZEL_REPORT_EXTRA, buf64);
}

// Reads the info report afresh, which also refreshes the handle's version. On failure *first and
// *last stay as the caller set them.
int zel_counter_range(zel_handle *h, int *first, int *last)
{
    if (!h)
        return -1;
    if (!first || !last) {
        zel_set_error(h, ZEL_ERR_NO_BUFFER, ZEL_TEXT_BORROW);
        return -1;
    }
    unsigned char info[ZEL_REPORT_LEN];
    if (zel_read_info(h, info) != 0)
        return -1;
    zel_counter_range_of(zel_get_u32(info + ZEL_INFO_HW_CONFIG), first, last);
    return 0;
}

// The low nibble decides where the range starts and the high nibble where it ends. 0x44 gives 0-7,
// 0x04 gives 0-3 and 0x40 gives 4-7. With neither nibble 4 the result is first 4, last 3: an empty
// range that callers must test for.
void zel_counter_range_of(uint32_t hw_config, int *first, int *last)
{
    // Counter positions 0-3 belong to an input module in slot 0, 4-7 to one
    // in slot 1; the slot kinds are the two nibbles of the low byte.
    const unsigned b = hw_config & 0xFF;
    const unsigned kModuleInput = 4;
    *first = (b & 0x0F) == kModuleInput ? 0 : 4;
    *last = (b >> 4) == kModuleInput ? 7 : 3;
}

// Returns how many counters were stored, 0 when the range is empty or count is not positive, and
// -1 when the values report fails. A null array is accepted if count is 0 or less.
int zel_read_values(zel_handle *h, int *values, int count)
{
    if (!h)
        return -1;
    if (!values && count > 0) {
        zel_set_error(h, ZEL_ERR_NO_BUFFER, ZEL_TEXT_BORROW);
        return -1;
    }
    int first = 0;
    int last = -1; // empty unless the info read succeeds
    // The result is not tested because a failure leaves the empty range set above; the values
    // report is still requested.
    zel_counter_range(h, &first, &last);

    unsigned char report[ZEL_VALUES_LEN];
    const int n = h->ops->get_feature(h, ZEL_REPORT_VALUES, report, ZEL_VALUES_LEN);
    if (n != ZEL_VALUES_LEN) {
        zel_note_transfer_failure(h, n, ZEL_ERR_READ_COUNT);
        return -1;
    }
    if (count <= 0 || last < first)
        return 0;

    // Packed from the first position of the range: values[0] is `first`.
    int stored = 0;
    // With range 4-7 and count 2, values[0] gets position 4 and values[1] position 5. Entries past
    // the returned count are left untouched.
    while (stored < count && first + stored <= last) {
        values[stored] = zel_get_u16(report + ZEL_VALUES_FIRST + 2 * (first + stored));
        ++stored;
    }
    return stored;
}

int zel_read_bulk(zel_handle *h, unsigned char *buf128)
{
    if (!h)
        return -1;
    if (!buf128) {
        zel_set_error(h, ZEL_ERR_NO_BUFFER, ZEL_TEXT_BORROW);
        return -1;
    }
    // The version is 0 until an info read succeeds on this handle.
    const int len = h->version > ZEL_VERSION_THRESHOLD ? ZEL_BULK_LEN_NEW : ZEL_BULK_LEN_OLD;
    // Any byte count is the caller's to judge; only a failed transfer fails.
    const int n = h->ops->get_feature(h, ZEL_REPORT_BULK, buf128, len);
    if (n < 0)
        zel_note_transfer_failure(h, n, nullptr);
    return n;
}

// ---- commands ----

int zel_send_command(zel_handle *h, unsigned char code, unsigned char index, uint32_t value)
{
    if (!h)
        return -1;
    // Zeroing keeps byte 3, which nothing below fills, from carrying stack contents to the device.
    unsigned char report[ZEL_COMMAND_LEN] = {0};
    report[0] = ZEL_REPORT_COMMAND;
    report[1] = code;
    report[2] = index;
    zel_put_u32(report + 4, value);
    // A negative result and a short count both end here with the same text; the transport's own
    // reason is not copied.
    if (h->ops->send_feature(h, report, ZEL_COMMAND_LEN) != ZEL_COMMAND_LEN) {
        zel_set_error(h, ZEL_ERR_SEND_COUNT, ZEL_TEXT_BORROW);
        return -1;
    }
    return 0;
}

int zel_set_hw_config(zel_handle *h, uint32_t word)
{
    return zel_send_command(h, ZEL_CMD_SET_HW_CONFIG, 0, word);
}

int zel_set_user_config(zel_handle *h, uint32_t word)
{
    return zel_send_command(h, ZEL_CMD_SET_USER_CONFIG, 0, word);
}

int zel_set_id(zel_handle *h, int32_t id)
{
    return zel_send_command(h, ZEL_CMD_SET_ID, 0, static_cast<uint32_t>(id));
}

int zel_set_reaction_register(zel_handle *h, int reg, uint32_t word)
{
    // The index byte would silently wrap a wrong number onto another register.
    if (reg < 0 || reg >= ZEL_REACTION_REGISTERS) {
        zel_set_error(h, ZEL_ERR_REGISTER, ZEL_TEXT_BORROW);
        return -1;
    }
    return zel_send_command(h, ZEL_CMD_SET_REACTION, static_cast<unsigned char>(reg), word);
}

int zel_save_eeprom(zel_handle *h)
{
    return zel_simple_command(h, ZEL_CMD_SAVE_EEPROM);
}

int zel_restore_eeprom(zel_handle *h)
{
    return zel_simple_command(h, ZEL_CMD_RESTORE_EEPROM);
}

int zel_factory_defaults(zel_handle *h)
{
    return zel_simple_command(h, ZEL_CMD_FACTORY_DEFAULTS);
}

int zel_set_outputs(zel_handle *h, uint32_t action_word)
{
    return zel_send_command(h, ZEL_CMD_SET_OUTPUTS, 0, action_word);
}

int zel_command_32(zel_handle *h)
{
    return zel_simple_command(h, 32);
}

int zel_command_34(zel_handle *h)
{
    return zel_simple_command(h, 34);
}

int zel_simple_command(zel_handle *h, unsigned char code)
{
    return zel_send_command(h, code, 0, 0);
}

uint32_t zel_output_action_word(int line, bool on)
{
    if (line < 0 || line >= ZEL_LINE_COUNT)
        return 0; // no group of lines, no change
    const uint32_t action = on ? 1 : 2;
    return (action << (2 * (line % 4))) | (static_cast<uint32_t>(line / 4) << 8);
}

// ---- sub-commands ----

namespace {

// The same count check and text as a command's.
int send_subcommand(zel_handle *h, const unsigned char *report)
{
    // Uses the handle unchecked, so callers reject null first.
    if (h->ops->send_feature(h, report, ZEL_SUBCOMMAND_LEN) == ZEL_SUBCOMMAND_LEN)
        return 0;
    zel_set_error(h, ZEL_ERR_SEND_COUNT, ZEL_TEXT_BORROW);
    return -1;
}

} // namespace

int zel_subcommand_29(zel_handle *h, uint16_t first, uint32_t second, unsigned char third)
{
    if (!h)
        return -1;
    unsigned char report[ZEL_SUBCOMMAND_LEN] = {0};
    report[0] = ZEL_REPORT_SUBCOMMAND;
    report[1] = ZEL_SUB_29;
    // The 16-bit field takes bytes 2-3, the single byte follows at 4, and the 32-bit field starts
    // at 8; bytes 5-7 stay zero.
    zel_put_u16(report + 2, first);
    report[4] = third;
    zel_put_u32(report + 8, second);
    return send_subcommand(h, report);
}

int zel_subcommand_33(zel_handle *h, unsigned char first, const unsigned char data[8])
{
    if (!h)
        return -1;
    if (!data) {
        zel_set_error(h, ZEL_ERR_NO_BUFFER, ZEL_TEXT_BORROW);
        return -1;
    }
    unsigned char report[ZEL_SUBCOMMAND_LEN] = {0};
    report[0] = ZEL_REPORT_SUBCOMMAND;
    report[1] = ZEL_SUB_33;
    report[2] = first;
    // Always copies 8 bytes, to offsets 3-10, so the caller's array must hold that many.
    memcpy(report + 3, data, 8);
    return send_subcommand(h, report);
}
