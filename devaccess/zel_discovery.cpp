// Finding the attached controllers: USB ids, maker and product strings, the
// device id from the serial number, and an open handle for each.
#include "zel.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "zel_transport.h"

// The maker's name and web address, in both capitalisations that shipped.
const char *const zel_manufacturers[2] = {
    "Switchmaker https://switchmaker.example",
    "switchmaker https://switchmaker.example",
};

const char *const zel_products[3] = {
    "ZEL0xx",
    "Electric circuit switch ZEL0xx",
    "Electric circuit switch ZEL001",
};

// Listed but never opened for use.
const char *const zel_passive_products[1] = {
    "Electric circuit switch ZEL001 '1",
};

namespace {

template <size_t N> bool is_one_of(const char *text, const char *const (&list)[N])
{
    for (const char *entry : list)
        if (strcmp(text, entry) == 0)
            return true;
    return false;
}

int hex_digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Records a controller whose open failed, unless its node has gone since
// enumeration listed it (unplugged meanwhile: nothing to explain). Only
// the node's permissions are looked at; it is not opened again.
void note_unopenable(zel_unopenable **list, const char *path, const char *serial,
                     const int32_t serial_parts[3], const std::string &reason)
{
    zel_unopenable *entry = static_cast<zel_unopenable *>(calloc(1, sizeof(zel_unopenable)));
    if (!entry)
        return;
    snprintf(entry->reason, sizeof entry->reason, "%s", reason.c_str());
    if (access(path, F_OK) != 0 && errno == ENOENT) {
        free(entry);
        return;
    }
    // errno is read right after the call that set it.
    const int denied = access(path, R_OK | W_OK) != 0 ? errno : 0;
    entry->access_denied = denied == EACCES || denied == EPERM;
    if (!entry->reason[0])
        snprintf(entry->reason, sizeof entry->reason, "%s",
                 entry->access_denied ? strerror(denied) : "no reason given");
    entry->path = strdup(path);
    if (!entry->path) {
        free(entry);
        return;
    }
    memcpy(entry->serial_parts, serial_parts, sizeof entry->serial_parts);
    snprintf(entry->serial, sizeof entry->serial, "%s", serial);
    entry->next = *list;
    *list = entry;
}

} // namespace

void zel_wide_to_ascii(const wchar_t *src, char dst[ZEL_ASCII_MAX])
{
    if (!dst)
        return;
    size_t n = 0;
    if (src) {
        for (; src[n] != 0 && n < ZEL_ASCII_MAX - 1; ++n) {
            // Unsigned, whatever the sign of wchar_t (signed on x86, not on
            // ARM): a negative unit is past 0x7F too.
            // NOLINTNEXTLINE(bugprone-signed-char-misuse): the wrap of a negative unit is wanted
            const auto unit = static_cast<uint32_t>(src[n]);
            dst[n] = unit <= 0x7F ? static_cast<char>(unit) : '?';
        }
    }
    dst[n] = '\0';
}

void zel_parse_serial(const char *serial, int32_t parts[3])
{
    if (!parts)
        return;
    parts[0] = parts[1] = parts[2] = -1;
    if (!serial || !*serial) {
        parts[0] = 0;
        return;
    }
    uint32_t value = 0; // wraps like the controller's 32-bit field
    int part = 0;
    for (const char *p = serial; *p; ++p) {
        if (*p == ':') {
            parts[part++] = static_cast<int32_t>(value);
            value = 0;
            if (part == 3)
                return; // anything after the third field is ignored
            continue;
        }
        const int digit = hex_digit_value(*p);
        if (digit < 0)
            return; // the field in progress is dropped
        value = value * 16 + static_cast<uint32_t>(digit);
    }
    parts[part] = static_cast<int32_t>(value);
}

zel_found_device *zel_find_devices(int32_t id_filter)
{
    return zel_find_devices_noting(id_filter, nullptr);
}

zel_found_device *zel_find_devices_noting(int32_t id_filter, zel_unopenable **unopenable)
{
    return zel_find_devices_except(id_filter, nullptr, nullptr, unopenable);
}

zel_found_device *zel_find_devices_except(int32_t id_filter,
                                          int (*skip)(const char *path, void *context),
                                          void *context, zel_unopenable **unopenable)
{
    if (unopenable)
        *unopenable = nullptr;
    zel_found_device *found = nullptr;
    char text[ZEL_ASCII_MAX];
    char manufacturer[ZEL_ASCII_MAX];

    for (const ZelListedNode &node : ZelListNodes()) {
        snprintf(manufacturer, sizeof manufacturer, "%s", node.manufacturer.c_str());
        if (!is_one_of(manufacturer, zel_manufacturers))
            continue;

        const bool usable = is_one_of(node.product.c_str(), zel_products);
        if (!usable && !is_one_of(node.product.c_str(), zel_passive_products))
            continue;

        int32_t serial_parts[3];
        snprintf(text, sizeof text, "%s", node.serial.c_str());
        zel_parse_serial(text, serial_parts);
        if (id_filter != 0 && serial_parts[2] != id_filter)
            continue;

        const char *path = node.path.c_str();
        if (node.path.empty() || (skip && skip(path, context)))
            continue;
        std::string reason;
        bool gone = false;
        zel_handle *handle = ZelOpenNode(node.path, &reason, &gone);
        if (!handle) {
            if (unopenable && !gone)
                note_unopenable(unopenable, path, text, serial_parts, reason);
            continue;
        }

        zel_found_device *entry =
            static_cast<zel_found_device *>(calloc(1, sizeof(zel_found_device)));
        if (!entry) {
            zel_close(handle);
            continue;
        }
        memcpy(entry->serial_parts, serial_parts, sizeof serial_parts);
        memcpy(entry->serial, text, sizeof entry->serial);
        memcpy(entry->manufacturer, manufacturer, sizeof entry->manufacturer);
        entry->version = 0;
        entry->handle = nullptr;
        entry->path = strdup(path);
        if (!entry->path) {
            zel_close(handle);
            free(entry);
            continue;
        }

        if (usable) {
            entry->handle = handle;
            if (zel_read_info(entry->handle, entry->info) == 0)
                entry->version = zel_version(entry->handle);
            else
                memset(entry->info, 0, sizeof entry->info);
        } else {
            zel_close(handle);
        }
        entry->next = found;
        found = entry;
    }
    return found;
}

void zel_free_unopenable(zel_unopenable *list)
{
    while (list) {
        zel_unopenable *next = list->next;
        free(list->path);
        free(list);
        list = next;
    }
}

void zel_free_found_devices(zel_found_device *list)
{
    while (list) {
        zel_found_device *next = list->next;
        if (list->handle)
            zel_close(list->handle);
        free(list->path);
        free(list);
        list = next;
    }
}
