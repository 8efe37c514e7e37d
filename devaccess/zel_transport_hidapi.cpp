// The transport behind the simulator: hidapi's C API, which the simulator
// implements.
#include "zel_transport.h"

#include <stdio.h>
#include <string.h>

#include <hidapi/hidapi.h>

namespace {

// The reason of the open of `path` that just failed, from hidapi's text for
// it ("Failed to open a device with path '...': Permission denied"): what
// follows its last ": ". Empty when the text does not name this path, so a
// text left from an earlier failure is never taken.
std::string FailedOpenReason(const std::string &path)
{
    const wchar_t *text = hid_error(nullptr);
    if (!text)
        return std::string();
    std::string whole;
    for (const wchar_t *p = text; *p && whole.size() < 512; ++p)
        whole += *p >= 0 && *p < 0x80 ? static_cast<char>(*p) : '?';
    const std::string quoted = "'" + path + "'";
    const size_t named = whole.find(quoted);
    if (named == std::string::npos)
        return std::string();
    const size_t reason = whole.rfind(": ");
    if (reason == std::string::npos || reason < named + quoted.size())
        return std::string();
    return whole.substr(reason + 2);
}

} // namespace

std::vector<ZelListedNode> ZelListNodes()
{
    std::vector<ZelListedNode> nodes;
    hid_device_info *all = hid_enumerate(0, 0);
    char text[ZEL_ASCII_MAX];
    for (const hid_device_info *info = all; info; info = info->next) {
        if (info->vendor_id != ZEL_VENDOR_ID || info->product_id != ZEL_PRODUCT_ID || !info->path)
            continue;
        ZelListedNode node;
        node.path = info->path;
        zel_wide_to_ascii(info->manufacturer_string, text);
        node.manufacturer = text;
        zel_wide_to_ascii(info->product_string, text);
        node.product = text;
        zel_wide_to_ascii(info->serial_number, text);
        node.serial = text;
        nodes.push_back(std::move(node));
    }
    if (all)
        hid_free_enumeration(all);
    return nodes;
}

zel_handle *ZelOpenNode(const std::string &path, std::string *reason, bool *gone)
{
    reason->clear();
    *gone = false;
    hid_device *hid = hid_open_path(path.c_str());
    if (!hid) {
        *reason = FailedOpenReason(path);
        return nullptr;
    }
    zel_handle *h = zel_handle_create(hid);
    if (!h)
        hid_close(hid);
    return h;
}
