// Finding the attached controllers: USB ids, maker and product strings, the
// device id from the serial number, and an open handle for each.
#include "zel.h"

#include <stdlib.h>
#include <string.h>

#include <hidapi/hidapi.h>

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

template <size_t N>
bool is_one_of(const char *text, const char *const (&list)[N])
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

} // namespace

void zel_wide_to_ascii(const wchar_t *src, char dst[ZEL_ASCII_MAX])
{
    if (!dst)
        return;
    size_t n = 0;
    if (src) {
        for (; src[n] != 0 && n < ZEL_ASCII_MAX - 1; ++n) {
            const unsigned long unit = static_cast<unsigned long>(src[n]);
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
    return zel_find_devices_except(id_filter, nullptr, nullptr);
}

zel_found_device *zel_find_devices_except(int32_t id_filter, int (*skip)(const char *path, void *context),
                                          void *context)
{
    hid_device_info *all = hid_enumerate(0, 0);
    zel_found_device *found = nullptr;
    char text[ZEL_ASCII_MAX];
    char manufacturer[ZEL_ASCII_MAX];

    for (const hid_device_info *info = all; info; info = info->next) {
        if (info->vendor_id != ZEL_VENDOR_ID || info->product_id != ZEL_PRODUCT_ID)
            continue;

        zel_wide_to_ascii(info->manufacturer_string, manufacturer);
        if (!is_one_of(manufacturer, zel_manufacturers))
            continue;

        zel_wide_to_ascii(info->product_string, text);
        const bool usable = is_one_of(text, zel_products);
        if (!usable && !is_one_of(text, zel_passive_products))
            continue;

        int32_t serial_parts[3];
        zel_wide_to_ascii(info->serial_number, text);
        zel_parse_serial(text, serial_parts);
        if (id_filter != 0 && serial_parts[2] != id_filter)
            continue;

        if (!info->path || (skip && skip(info->path, context)))
            continue;
        hid_device *hid = hid_open_path(info->path);
        if (!hid)
            continue; // e.g. held exclusively by another program

        zel_found_device *entry =
            static_cast<zel_found_device *>(calloc(1, sizeof(zel_found_device)));
        if (!entry) {
            hid_close(hid);
            continue;
        }
        memcpy(entry->serial_parts, serial_parts, sizeof serial_parts);
        memcpy(entry->serial, text, sizeof entry->serial);
        memcpy(entry->manufacturer, manufacturer, sizeof entry->manufacturer);
        entry->version = 0;
        entry->handle = nullptr;
        entry->path = strdup(info->path);
        if (!entry->path) {
            hid_close(hid);
            free(entry);
            continue;
        }

        if (usable) {
            entry->handle = zel_handle_create(hid);
            if (!entry->handle) {
                hid_close(hid);
                free(entry->path);
                free(entry);
                continue;
            }
            if (zel_read_info(entry->handle, entry->info) == 0)
                entry->version = zel_version(entry->handle);
            else
                memset(entry->info, 0, sizeof entry->info);
        } else {
            hid_close(hid);
        }
        entry->next = found;
        found = entry;
    }

    if (all)
        hid_free_enumeration(all);
    return found;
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
