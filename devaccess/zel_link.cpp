// The handle of one open controller, its hidapi transport, the per-handle
// error text and the list of open handles.
#include "zel.h"

#include <errno.h>
#include <stdio.h>

#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <string>

#include <hidapi/hidapi.h>

#include "zel_transport.h"

const char ZEL_ERR_READ_COUNT[] = "wrong count on reading from the device";
const char ZEL_ERR_SEND_COUNT[] = "error sending info to device (wrong count)";
const char ZEL_ERR_NO_ANSWER[] = "the device did not answer";
const char ZEL_ERR_NO_BUFFER[] = "no buffer for the data";
const char ZEL_ERR_REGISTER[] = "no such reaction register (0-7)";
const char ZEL_ERR_LOCKED[] = "another program is changing the configuration";

zel_handle *zel_open_handles = nullptr;

namespace {

// Guards zel_open_handles: controllers are opened and closed on several
// threads (discovery on one, a lost controller's handle on its own).
std::mutex open_handles_mutex;

int link_get_feature(zel_handle *h, int report_id, unsigned char *buf, int len)
{
    // hidapi needs room for at least the report id byte it is told about.
    if (!buf || len < 1)
        return -1;
    buf[0] = static_cast<unsigned char>(report_id);
    return hid_get_feature_report(h->hid, buf, static_cast<size_t>(len));
}

int link_send_feature(zel_handle *h, const unsigned char *buf, int len)
{
    if (!buf || len < 1)
        return -1;
    return hid_send_feature_report(h->hid, buf, static_cast<size_t>(len));
}

void unlink_open_handle(zel_handle *h)
{
    std::lock_guard<std::mutex> lock(open_handles_mutex);
    for (zel_handle **link = &zel_open_handles; *link; link = &(*link)->next_open) {
        if (*link == h) {
            *link = h->next_open;
            return;
        }
    }
}

int link_close(zel_handle *h)
{
    if (h->hid)
        hid_close(h->hid);
    zel_handle_release(h);
    return 0;
}

int link_nop(zel_handle *)
{
    return 0;
}

int link_read_input(zel_handle *h, unsigned char *buf)
{
    if (!buf)
        return -1;
    return hid_read(h->hid, buf, 8);
}

// Behind the simulator every controller lives in this process: one lock
// for all of them is enough to keep writers apart.
std::mutex simulated_configuration_lock;

int link_try_lock(zel_handle *)
{
    if (simulated_configuration_lock.try_lock())
        return 0;
    errno = EWOULDBLOCK;
    return -1;
}

void link_unlock(zel_handle *)
{
    simulated_configuration_lock.unlock();
}

const zel_link_ops hidapi_link_ops = {
    link_get_feature, link_send_feature, link_close,  link_nop,
    link_read_input,  link_try_lock,     link_unlock,
};

} // namespace

zel_handle *zel_handle_make(const zel_link_ops *ops, hid_device_ *hid, int fd)
{
    zel_handle *h = static_cast<zel_handle *>(calloc(1, sizeof(zel_handle)));
    if (!h)
        return nullptr;
    h->ops = ops;
    h->version = 0;
    h->error_text = nullptr;
    h->error_owned = 0;
    h->hid = hid;
    h->fd = fd;
    h->transport_errno = 0;
    h->transport_call = nullptr;
    std::lock_guard<std::mutex> lock(open_handles_mutex);
    h->next_open = zel_open_handles;
    zel_open_handles = h;
    return h;
}

void zel_handle_release(zel_handle *h)
{
    unlink_open_handle(h);
    if (h->error_text && h->error_owned)
        free(const_cast<char *>(h->error_text));
    free(h);
}

zel_handle *zel_handle_create(hid_device_ *hid)
{
    return zel_handle_make(&hidapi_link_ops, hid, -1);
}

int zel_get_feature(zel_handle *h, int report_id, unsigned char *buf, int len)
{
    if (!h)
        return -1;
    if (!buf || len < 1) {
        zel_set_error(h, ZEL_ERR_NO_BUFFER, ZEL_TEXT_BORROW);
        return -1;
    }
    const int n = h->ops->get_feature(h, report_id, buf, len);
    if (n < 0)
        zel_note_transfer_failure(h, n, nullptr);
    return n;
}

int zel_close(zel_handle *h)
{
    if (!h)
        return 0;
    return h->ops->close(h);
}

int zel_nop(zel_handle *h)
{
    if (!h)
        return 0;
    return h->ops->nop(h);
}

int zel_read_input(zel_handle *h, unsigned char *buf)
{
    if (!h)
        return -1;
    if (!buf) {
        zel_set_error(h, ZEL_ERR_NO_BUFFER, ZEL_TEXT_BORROW);
        return -1;
    }
    const int n = h->ops->read_input(h, buf);
    if (n < 0)
        zel_note_transfer_failure(h, n, nullptr);
    return n;
}

int zel_try_lock_configuration(zel_handle *h)
{
    if (!h)
        return -1;
    if (h->ops->try_lock(h) == 0)
        return 0;
    if (errno == EWOULDBLOCK)
        zel_set_error(h, ZEL_ERR_LOCKED, ZEL_TEXT_BORROW);
    else
        zel_set_error(h, (std::string("the configuration lock failed: ") + strerror(errno)).c_str(),
                      ZEL_TEXT_COPY);
    return -1;
}

void zel_unlock_configuration(zel_handle *h)
{
    if (h)
        h->ops->unlock(h);
}

int32_t zel_version(const zel_handle *h)
{
    return h ? h->version : 0;
}

const char *zel_error_text(const zel_handle *h)
{
    return h ? h->error_text : nullptr;
}

void zel_set_error(zel_handle *h, const char *text, int mode)
{
    if (!h) {
        // An adopted string is ours from the moment of the call.
        if (mode == ZEL_TEXT_ADOPT)
            free(const_cast<char *>(text));
        return;
    }

    const bool owns_old = h->error_text && h->error_owned;

    // Handing back the very text the handle already owns changes nothing:
    // freeing it first would leave the handle (and a copy source) dangling.
    if (owns_old && text == h->error_text &&
        (mode == ZEL_TEXT_BORROW || mode == ZEL_TEXT_ADOPT || mode == ZEL_TEXT_COPY))
        return;

    // Copy before releasing, in case the text lives inside the old one.
    char *copy = nullptr;
    if (text && mode == ZEL_TEXT_COPY) {
        copy = strdup(text);
        if (!copy)
            return;
    }

    if (owns_old) {
        free(const_cast<char *>(h->error_text));
        h->error_text = nullptr;
    }
    if (!text)
        return;

    switch (mode) {
    case ZEL_TEXT_BORROW:
        h->error_text = text;
        h->error_owned = 0;
        break;
    case ZEL_TEXT_ADOPT:
        h->error_text = text;
        h->error_owned = 1;
        break;
    case ZEL_TEXT_COPY:
        h->error_text = copy;
        h->error_owned = 1;
        break;
    default:
        break;
    }
}

void zel_clear_error(zel_handle *h)
{
    if (!h)
        return;
    if (h->error_text && h->error_owned)
        free(const_cast<char *>(h->error_text));
    h->error_text = nullptr;
    h->error_owned = 0;
}

void zel_transport_error_text(const zel_handle *h, char *out, int capacity)
{
    if (!out || capacity <= 0)
        return;
    out[0] = '\0';
    if (h && !h->hid && h->transport_errno) {
        snprintf(out, static_cast<size_t>(capacity), "%s: %s",
                 h->transport_call ? h->transport_call : "hidraw", strerror(h->transport_errno));
        return;
    }
    if (!h || !h->hid)
        return;
    const wchar_t *text = hid_error(h->hid);
    if (!text)
        return;
    // UTF-8 by hand: the locale's multibyte conversion may not be UTF-8.
    int used = 0;
    for (; *text; ++text) {
        // A lone surrogate, or a unit past U+10FFFF, is no character: '?'
        // below. wchar_t is signed on x86 and unsigned on ARM; a negative
        // unit becomes one past U+10FFFF here.
        // NOLINTNEXTLINE(bugprone-signed-char-misuse): the wrap of a negative unit is wanted
        uint32_t c = static_cast<uint32_t>(*text);
        if (c >= 0xD800 && c <= 0xDFFF)
            c = 0xFFFFFFFFu;
        unsigned char bytes[4];
        int n;
        if (c < 0x80) {
            bytes[0] = static_cast<unsigned char>(c);
            n = 1;
        } else if (c < 0x800) {
            bytes[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
            bytes[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
            n = 2;
        } else if (c < 0x10000) {
            bytes[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
            bytes[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
            bytes[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
            n = 3;
        } else if (c < 0x110000) {
            bytes[0] = static_cast<unsigned char>(0xF0 | (c >> 18));
            bytes[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
            bytes[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
            bytes[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
            n = 4;
        } else {
            bytes[0] = '?';
            n = 1;
        }
        if (used + n >= capacity)
            break;
        memcpy(out + used, bytes, static_cast<size_t>(n));
        used += n;
    }
    out[used] = '\0';
}

void zel_note_transfer_failure(zel_handle *h, int result, const char *wrong_count_text)
{
    if (!h)
        return;
    if (result >= 0) {
        zel_set_error(h, wrong_count_text, ZEL_TEXT_BORROW);
        return;
    }
    char text[256];
    zel_transport_error_text(h, text, sizeof text);
    // hidapi answers "Success" when its last call went through
    if (!text[0] || strcmp(text, "Success") == 0)
        zel_set_error(h, ZEL_ERR_NO_ANSWER, ZEL_TEXT_BORROW);
    else
        zel_set_error(h, text, ZEL_TEXT_COPY);
}

int zel_read_report(zel_handle *h, int report_id, unsigned char *buf64)
{
    if (!h)
        return -1;
    if (!buf64) {
        zel_set_error(h, ZEL_ERR_NO_BUFFER, ZEL_TEXT_BORROW);
        return -1;
    }
    const int n = h->ops->get_feature(h, report_id, buf64, ZEL_REPORT_LEN);
    if (n == ZEL_REPORT_LEN)
        return 0;
    zel_note_transfer_failure(h, n, ZEL_ERR_READ_COUNT);
    return -1;
}
