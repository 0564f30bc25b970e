/*
 * Turns a Windows layout identifier into an XKB group number and locks that group on the core
 * keyboard through Xlib. ActivateKeyboardLayout picks the layout name and insists on Qt's xcb
 * platform; LockLayoutGroup then looks for the group in the root window's rules property and,
 * failing that, in the keymap's symbols name. The two group parsers work on plain strings and need
 * no display. A step that fails yields an empty string, -1 or false, so the call ends with no
 * group locked.
 */
#include "widgets/KeyboardLayout.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <memory>
#include <string>
#include <vector>

// Xlib's macros (None, Bool, Status...) collide with Qt names: these come last.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace platform {

namespace {

// XKB has at most four groups; a longer layout list names groups that do not exist.
constexpr int kMaxGroups = XkbNumKbdGroups;

std::string_view TrimView(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// Empty parts are kept, because callers use a part's position: "us,,ru" gives three parts and ""
// gives one empty part. The views point into the buffer behind `s`, which must outlive the result.
std::vector<std::string_view> Split(std::string_view s, std::string_view separators)
{
    std::vector<std::string_view> parts;
    for (;;) {
        std::string_view::size_type at = s.find_first_of(separators);
        parts.push_back(s.substr(0, at));
        if (at == std::string_view::npos)
            return parts;
        s.remove_prefix(at + 1);
    }
}

struct TXFreeDeleter {
    void operator()(void *p) const
    {
        if (p)
            XFree(p);
    }
};

// The layout list that setxkbmap and the desktop's keyboard settings record
// on the root window: "rules\0model\0layouts\0variants\0options".
std::string RulesLayouts(Display *display)
{
    // True asks for an existing atom only, so a server that never had the property gives None
    // instead of a new atom.
    Atom atom = XInternAtom(display, "_XKB_RULES_NAMES", True);
    if (atom == None)
        return {};
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *raw = nullptr;
    // The length 1024 counts 32-bit units, so at most 4096 bytes of the property are read.
    int rc = XGetWindowProperty(display, DefaultRootWindow(display), atom, 0, 1024, False, XA_STRING, &type, &format,
                                &count, &after, &raw);
    // Takes ownership before the checks, so Xlib's buffer is freed on each return path.
    std::unique_ptr<unsigned char, TXFreeDeleter> data(raw);
    if (rc != Success || !data || type != XA_STRING || format != 8)
        return {};
    // Both views carry explicit lengths: the fields are separated by NUL bytes, and a view built
    // from a plain "\0" literal would be empty and split nothing.
    std::vector<std::string_view> fields =
        Split(std::string_view(reinterpret_cast<const char *>(data.get()), count), std::string_view("\0", 1));
    // Copied into a string because the views die with `data`.
    return fields.size() > 2 ? std::string(fields[2]) : std::string();
}

// The keymap's own record of where its symbols came from, for servers whose
// keymap was loaded without the root window property.
std::string SymbolsName(Display *display)
{
    XkbDescPtr keyboard = XkbAllocKeyboard();
    if (!keyboard)
        return {};
    std::unique_ptr<XkbDescRec, void (*)(XkbDescPtr)> guard(keyboard,
                                                            [](XkbDescPtr k) { XkbFreeKeyboard(k, 0, True); });
    keyboard->device_spec = XkbUseCoreKbd;
    if (XkbGetNames(display, XkbSymbolsNameMask, keyboard) != Success || !keyboard->names ||
        keyboard->names->symbols == None)
        return {};
    std::unique_ptr<char, TXFreeDeleter> name(XGetAtomName(display, keyboard->names->symbols));
    return name ? std::string(name.get()) : std::string();
}

bool LockLayoutGroup(Display *display, std::string_view layout)
{
    int opcode = 0, event = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (!XkbQueryExtension(display, &opcode, &event, &error, &major, &minor))
        return false;
    int group = XkbGroupInLayoutList(RulesLayouts(display), layout);
    // Reached when the property is absent as well as when its list lacks the layout.
    if (group < 0)
        group = XkbGroupInSymbols(SymbolsName(display), layout);
    if (group < 0)
        return false;
    if (!XkbLockGroup(display, XkbUseCoreKbd, unsigned(group)))
        return false;
    // The layout must be in force for the very next key press, not whenever
    // the connection next flushes.
    XSync(display, False);
    return true;
}

} // namespace

int XkbGroupInLayoutList(std::string_view layouts, std::string_view layout)
{
    // Without this check Split would return one empty name, and an empty `layout` would match it
    // as group 0.
    if (TrimView(layouts).empty())
        return -1;
    std::vector<std::string_view> names = Split(layouts, ",");
    // The position is the group, so "ru" in "us, ru" gives 1; names past the fourth are not looked
    // at.
    for (int i = 0; i < int(names.size()) && i < kMaxGroups; ++i)
        if (TrimView(names[size_t(i)]) == layout)
            return i;
    return -1;
}

int XkbGroupInSymbols(std::string_view symbols, std::string_view layout)
{
    // "pc+us+ru:2+inet(evdev)": the first layout after the common "pc" part is
    // group 1, the others carry their group after a colon.
    bool firstLayoutSeen = false;
    // For "ru" in "pc+us+ru:2+inet(evdev)": "pc" is skipped, "us" takes group 0, "ru:2" gives
    // group 1 and matches.
    std::vector<std::string_view> parts = Split(symbols, "+|");
    for (size_t i = 0; i < parts.size(); ++i) {
        std::string_view part = TrimView(parts[i]);
        int group = -1;
        if (std::string_view::size_type colon = part.rfind(':'); colon != std::string_view::npos) {
            std::string_view digits = part.substr(colon + 1);
            // Only a single digit from 1 to 4 counts. With any other suffix the group stays -1 and
            // the part is handled as if it had no colon.
            if (digits.size() == 1 && digits[0] >= '1' && digits[0] < char('1' + kMaxGroups))
                group = digits[0] - '1';
            part = part.substr(0, colon);
        }
        // The colon went first, so "ru(winkeys):2" is now "ru(winkeys)" with group 1, and becomes
        // "ru" here.
        if (std::string_view::size_type paren = part.find('('); paren != std::string_view::npos)
            part = part.substr(0, paren);
        if (std::string_view::size_type slash = part.rfind('/'); slash != std::string_view::npos)
            part = part.substr(slash + 1);
        if (group < 0) {
            // Parts without a group number after the first layout, such as "inet(evdev)", are
            // add-ons and must not match as a layout.
            if (firstLayoutSeen || part.empty() || (i == 0 && part == "pc"))
                continue;
            firstLayoutSeen = true;
            group = 0;
        }
        if (part == layout)
            return group;
    }
    return -1;
}

bool ActivateKeyboardLayout(const QString &layoutId)
{
    std::string_view layout;
    if (layoutId == QLatin1String("00000419"))
        layout = "ru";
    else if (layoutId == QLatin1String("00000409"))
        layout = "us";
    else
        return false;

    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (!app || QGuiApplication::platformName() != QLatin1String("xcb"))
        return false;
    auto *x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    Display *display = x11 ? x11->display() : nullptr;
    return display && LockLayoutGroup(display, layout);
}

} // namespace platform
