// The transport of the programs: the kernel's hidraw nodes, listed from
// sysfs with every value checked, and opened and asked with the hidraw
// ioctls (HIDIOCGFEATURE, HIDIOCSFEATURE). A node that goes away makes
// each call fail (ENODEV), never crash.
#include "zel_transport.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "hidraw_sysfs.h"

namespace {

// UTF-8 as the ASCII that discovery compares and keeps: each character
// outside ASCII becomes one '?'; at most ZEL_ASCII_MAX - 1 characters.
std::string AsciiOf(const std::string &utf8)
{
    std::string out;
    for (const char byte : utf8) {
        const unsigned char c = static_cast<unsigned char>(byte);
        if (out.size() >= ZEL_ASCII_MAX - 1)
            break;
        if (c < 0x80)
            out += static_cast<char>(c);
        else if (c >= 0xC0)
            out += '?'; // the first byte of a character; its continuation bytes are skipped
    }
    return out;
}

// The result of one call; its errno and name are kept for the handle's
// transport text when it failed, forgotten when it did not.
int Noted(zel_handle *h, int result, const char *what)
{
    h->transport_errno = result < 0 ? errno : 0;
    h->transport_call = what;
    return result;
}

int HidrawGetFeature(zel_handle *h, int report_id, unsigned char *buf, int len)
{
    if (!buf || len < 1)
        return -1;
    buf[0] = static_cast<unsigned char>(report_id);
    return Noted(h, ioctl(h->fd, HIDIOCGFEATURE(len), buf), "ioctl (GFEATURE)");
}

int HidrawSendFeature(zel_handle *h, const unsigned char *buf, int len)
{
    if (!buf || len < 1)
        return -1;
    // The kernel reads the buffer only; the ioctl's argument is not const.
    return Noted(h, ioctl(h->fd, HIDIOCSFEATURE(len), const_cast<unsigned char *>(buf)),
                 "ioctl (SFEATURE)");
}

int HidrawClose(zel_handle *h)
{
    if (h->fd >= 0)
        close(h->fd);
    zel_handle_release(h);
    return 0;
}

int HidrawNop(zel_handle *)
{
    return 0;
}

int HidrawReadInput(zel_handle *h, unsigned char *buf)
{
    if (!buf)
        return -1;
    return Noted(h, static_cast<int>(read(h->fd, buf, 8)), "read");
}

// flock on the node: every program that may open the node may lock it, and
// the lock goes with the descriptor when a program ends.
int HidrawTryLock(zel_handle *h)
{
    return flock(h->fd, LOCK_EX | LOCK_NB);
}

void HidrawUnlock(zel_handle *h)
{
    flock(h->fd, LOCK_UN);
}

const zel_link_ops hidraw_link_ops = {
    HidrawGetFeature, HidrawSendFeature, HidrawClose,  HidrawNop,
    HidrawReadInput,  HidrawTryLock,     HidrawUnlock,
};

} // namespace

std::vector<ZelListedNode> ZelListNodes()
{
    std::vector<ZelListedNode> nodes;
    for (const HidrawNode &found : ListControllerNodes(HidrawSysfs())) {
        ZelListedNode node;
        node.path = found.path;
        node.manufacturer = AsciiOf(found.manufacturer);
        node.product = AsciiOf(found.product);
        node.serial = AsciiOf(found.serial);
        nodes.push_back(std::move(node));
    }
    return nodes;
}

zel_handle *ZelOpenNode(const std::string &path, std::string *reason, bool *gone)
{
    reason->clear();
    *gone = false;
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        *gone = errno == ENOENT || errno == ENODEV || errno == ENXIO;
        *reason = strerror(errno);
        return nullptr;
    }
    // A hidraw node answers with its descriptor's size; one that is
    // leaving fails here with ENODEV.
    int size = 0;
    if (ioctl(fd, HIDIOCGRDESCSIZE, &size) < 0) {
        *gone = errno == ENODEV;
        *reason = std::string("it does not answer as a hidraw node (") + strerror(errno) + ")";
        close(fd);
        return nullptr;
    }
    zel_handle *h = zel_handle_make(&hidraw_link_ops, nullptr, fd);
    if (!h)
        close(fd);
    return h;
}
