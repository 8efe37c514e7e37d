/*
 * Types into a text field by handing GTK real key events, so the toolkit's own editing and change
 * handling run as they do for a user. TypeKeys sends a press and a release for each character
 * through SendKey, which calls GTK functions looked up by name on first use. Retype selects the
 * old text first, so that the first key replaces it.
 */
#include "dialog_typing.h"

#include <dlfcn.h>
#include <stdint.h>

#include <gtest/gtest.h>
#include <wx/textctrl.h>

namespace dlgtest {

namespace {

// GTK 3's GdkEventKey; the GTK headers are not installed, the library is
// loaded with wxWidgets, so the few calls are looked up at run time.
struct GdkEventKeyLayout {
    // Order and types must match GTK's own struct, since events allocated by the library are
    // accessed through this layout.
    int type;
    void *window;
    int8_t send_event;
    uint32_t time;
    unsigned state;
    unsigned keyval;
    int length;
    char *string;
    uint16_t hardware_keycode;
    uint8_t group;
    unsigned is_modifier : 1;
};
enum { GDK_KEY_PRESS = 8, GDK_KEY_RELEASE = 9 };

template <class F> F Symbol(const char *name)
{
    // RTLD_DEFAULT searches the libraries already loaded. A missing name fails the test and gives
    // a null pointer.
    void *p = dlsym(RTLD_DEFAULT, name);
    EXPECT_NE(p, nullptr) << name;
    return reinterpret_cast<F>(p);
}

struct Gtk {
    void *(*eventNew)(int) = Symbol<void *(*)(int)>("gdk_event_new");
    void (*eventFree)(void *) = Symbol<void (*)(void *)>("gdk_event_free");
    void (*eventSetDevice)(void *,
                           void *) = Symbol<void (*)(void *, void *)>("gdk_event_set_device");
    int (*widgetEvent)(void *, void *) = Symbol<int (*)(void *, void *)>("gtk_widget_event");
    void *(*widgetWindow)(void *) = Symbol<void *(*)(void *)>("gtk_widget_get_window");
    void *(*widgetDisplay)(void *) = Symbol<void *(*)(void *)>("gtk_widget_get_display");
    void *(*defaultSeat)(void *) = Symbol<void *(*)(void *)>("gdk_display_get_default_seat");
    void *(*seatKeyboard)(void *) = Symbol<void *(*)(void *)>("gdk_seat_get_keyboard");
    void *(*objectRef)(void *) = Symbol<void *(*)(void *)>("g_object_ref");
    void (*emitByName)(void *, const char *,
                       ...) = Symbol<void (*)(void *, const char *, ...)>("g_signal_emit_by_name");
};

const Gtk &GtkCalls()
{
    static const Gtk gtk;
    return gtk;
}

void SendKey(wxTextCtrl *field, unsigned keyval)
{
    const Gtk &gtk = GtkCalls();
    void *widget = field->GetHandle();
    // A key event made by hand has no device, so it is given the default seat's keyboard.
    void *keyboard = gtk.seatKeyboard(gtk.defaultSeat(gtk.widgetDisplay(widget)));
    for (int type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
        auto *event = static_cast<GdkEventKeyLayout *>(gtk.eventNew(type));
        // gdk_event_free gives up a reference to the window; without this extra one, each event
        // would take away a reference held by the widget.
        event->window = gtk.objectRef(gtk.widgetWindow(widget)); // freed with the event
        event->keyval = keyval;
        gtk.eventSetDevice(event, keyboard);
        gtk.widgetEvent(widget, event);
        gtk.eventFree(event);
    }
}

} // namespace

void TypeKeys(wxTextCtrl *field, const std::string &keys)
{
    for (char c : keys) {
        ASSERT_TRUE(c >= 0x20 && c < 0x7f) << "only printable ASCII can be typed";
        SendKey(field, static_cast<unsigned char>(c)); // Latin-1 keysyms are the codes
    }
}

void Backspace(wxTextCtrl *field)
{
    // The signal deletes the selection, or the character before the caret when nothing is
    // selected.
    GtkCalls().emitByName(field->GetHandle(), "backspace");
}

void Retype(wxTextCtrl *field, const std::string &text)
{
    // Handlers see each partial text: 12cd arrives as 1, 12, 12c and 12cd.
    field->SelectAll();
    if (text.empty())
        Backspace(field);
    else
        TypeKeys(field, text);
}

} // namespace dlgtest
