/*
 * Tests layout switching at two levels: finding a layout's zero-based group in XKB name strings,
 * and real switches on a private Xvfb server. The test process itself runs without the xcb
 * platform, so a real switch is made by a probe program started against that server, and the
 * result is read back over a separate Xlib connection. Server, display name and connection are
 * shared by the whole suite. The keyboard state therefore carries over, and each of those tests
 * sets its layouts first.
 */
#include "widgets/KeyboardLayout.h"

#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

using platform::ActivateKeyboardLayout;
using platform::XkbGroupInLayoutList;
using platform::XkbGroupInSymbols;

namespace {

TEST(KeyboardLayoutNames, GroupOfALayoutInTheRulesList)
{
    // The group is the position in the list, counted from 0. An empty entry still takes a place,
    // so "us,,ru" gives 2, and a name must match whole, so "rus" is not "ru".
    struct Case {
        const char *layouts, *layout;
        int group;
    } cases[] = {
        {"us,ru", "ru", 1},
        {"us,ru", "us", 0},
        {"ru,us", "us", 1},
        {" us , ru ", "ru", 1},
        {"us", "ru", -1},
        {"", "us", -1},
        {"rus,us", "ru", -1},
        {"de,fr,us,ru", "ru", 3},
        {"de,fr,gb,ua,ru", "ru", -1}, // a fifth group does not exist in XKB
        {"us,,ru", "ru", 2},
    };
    for (const Case &c : cases)
        EXPECT_EQ(XkbGroupInLayoutList(c.layouts, c.layout), c.group) << c.layouts << " / " << c.layout;
}

TEST(KeyboardLayoutNames, GroupOfALayoutInTheSymbolsName)
{
    // The suffix counts from 1 and the result from 0, so "ru:2" gives 1; without a suffix the
    // group is 0. A variant in brackets is ignored, "pc" is not taken for a layout, and ":9" lies
    // beyond the four groups of XKB.
    struct Case {
        const char *symbols, *layout;
        int group;
    } cases[] = {
        {"pc+us+ru:2+inet(evdev)", "ru", 1},
        {"pc+us+ru:2+inet(evdev)", "us", 0},
        {"pc+ru+us:2+inet(evdev)+group(alt_shift_toggle)", "us", 1},
        {"pc+us(intl)+ru(phonetic):2", "ru", 1},
        {"pc+de+fr:2+us:3+ru:4", "ru", 3},
        {"pc+us+inet(evdev)", "ru", -1},
        {"pc+de+inet(evdev)", "us", -1},
        {"us", "us", 0},
        {"pc", "pc", -1},
        {"", "us", -1},
        {"pc+us+ru:9", "ru", -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(XkbGroupInSymbols(c.symbols, c.layout), c.group) << c.symbols << " / " << c.layout;
}

TEST(KeyboardLayout, DoesNothingWithoutX11)
{
    // On xcb the calls below could switch the layout of the desktop the tests are started from.
    ASSERT_NE(QGuiApplication::platformName(), "xcb") << "the test process is meant to run offscreen";
    for (const char *id : {"00000419", "00000409", "00000407", ""})
        EXPECT_FALSE(ActivateKeyboardLayout(id)) << id;
}

// An Xvfb server of our own, with the display number it chose itself.
class XvfbKeyboard : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Leaving server_ null makes SetUp skip the tests. A server that starts but reports no
        // display leaves connection_ null instead, which is a failure.
        if (QStandardPaths::findExecutable("Xvfb").isEmpty())
            return;
        server_ = std::make_unique<QProcess>();
        // -displayfd: the server picks a free display and prints its number once it accepts clients.
        server_->start("Xvfb", {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "320x240x24"});
        QByteArray number;
        // The number may arrive in pieces, so reading goes on until the newline. The wait gives up
        // after 20 seconds without output or when the server exits.
        while (!number.contains('\n') && server_->waitForReadyRead(20000))
            number += server_->readAllStandardOutput();
        if (!number.contains('\n'))
            return;
        display_ = ":" + number.trimmed();
        connection_ = XOpenDisplay(display_.constData());
    }

    static void TearDownTestSuite()
    {
        // The connection is closed while the server still runs, because Xlib by default ends the
        // whole process when it loses its server.
        if (connection_)
            XCloseDisplay(connection_);
        connection_ = nullptr;
        if (server_) {
            server_->terminate();
            if (!server_->waitForFinished(10000))
                server_->kill();
            server_->waitForFinished(10000);
        }
        server_.reset();
    }

    void SetUp() override
    {
        if (!server_)
            GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_NE(connection_, nullptr) << "Xvfb did not start";
        ASSERT_FALSE(QStandardPaths::findExecutable("setxkbmap").isEmpty())
            << "setxkbmap (Debian package x11-xkb-utils) is needed to give the keyboard several layouts";
    }

    static void SetLayouts(const QString &layouts)
    {
        QProcess setxkbmap;
        setxkbmap.start("setxkbmap", {"-display", QString::fromLatin1(display_), "-layout", layouts});
        ASSERT_TRUE(setxkbmap.waitForFinished(20000));
        ASSERT_EQ(setxkbmap.exitCode(), 0) << setxkbmap.readAllStandardError().toStdString();
    }

    // Runs the layout switch inside a Qt program on the xcb platform of our server.
    static int Activate(const QString &id)
    {
        QProcess probe;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", QString::fromLatin1(display_));
        env.insert("QT_QPA_PLATFORM", "xcb");
        // Appended so that options already set stay in force. A leak report would change the exit
        // code, which is the probe's only answer.
        env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":detect_leaks=0");
        probe.setProcessEnvironment(env);
        probe.start(KEYBOARD_LAYOUT_PROBE, {id});
        if (!probe.waitForFinished(30000))
            return -1;
        // Only 0 and 1 are answers of the probe; a crash or a higher code is a failure of the test
        // itself.
        if (probe.exitStatus() != QProcess::NormalExit || probe.exitCode() > 1)
            ADD_FAILURE() << "probe failed: " << probe.readAllStandardError().toStdString();
        return probe.exitCode();
    }

    static int LockedGroup()
    {
        XkbStateRec state{};
        // Groups run from 0 to 3, so -1 cannot be mistaken for one.
        if (XkbGetState(connection_, XkbUseCoreKbd, &state) != Success)
            return -1;
        return state.locked_group;
    }

    static void LockGroup(int group)
    {
        XkbLockGroup(connection_, XkbUseCoreKbd, unsigned(group));
        // Waits until the server has handled the request, so that the probe, on its own
        // connection, starts from this group.
        XSync(connection_, False);
    }

    static inline std::unique_ptr<QProcess> server_;
    static inline QByteArray display_;
    static inline Display *connection_ = nullptr;
};

TEST_F(XvfbKeyboard, LocksTheGroupOfTheRequestedLayout)
{
    for (const char *layouts : {"us,ru", "ru,us"}) {
        SetLayouts(layouts);
        // Russian is group 0 when listed first and 1 otherwise; with two layouts, 1 - ru is the
        // other one.
        int ru = QString(layouts).startsWith("ru") ? 0 : 1;
        // The first switch may find its group already locked. The second round starts from
        // English, so Russian has to be a real change.
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(Activate("00000419"), 0) << layouts;
            EXPECT_EQ(LockedGroup(), ru) << layouts << ": Russian";
            EXPECT_EQ(Activate("00000409"), 0) << layouts;
            EXPECT_EQ(LockedGroup(), 1 - ru) << layouts << ": English";
        }
    }
}

TEST_F(XvfbKeyboard, KeyboardWithoutTheLayoutIsLeftAlone)
{
    SetLayouts("de,us");
    // Group 1 is "us" here. Starting away from 0 shows that a refused request does not reset the
    // group.
    LockGroup(1);
    EXPECT_EQ(Activate("00000419"), 1);
    EXPECT_EQ(LockedGroup(), 1);
    EXPECT_EQ(Activate("00000407"), 1) << "only the Russian and US identifiers are known";
    EXPECT_EQ(LockedGroup(), 1);
    // Asking for the layout that is already active still counts as success.
    EXPECT_EQ(Activate("00000409"), 0);
    EXPECT_EQ(LockedGroup(), 1);
    LockGroup(0);
    EXPECT_EQ(Activate("00000409"), 0);
    EXPECT_EQ(LockedGroup(), 1);
}

TEST_F(XvfbKeyboard, FindsTheGroupWithoutTheRootWindowRecord)
{
    SetLayouts("us,ru");
    Atom rules = XInternAtom(connection_, "_XKB_RULES_NAMES", True);
    ASSERT_NE(rules, None);
    // Without this property the layout list is gone, and the group has to come from the symbols
    // name of the keyboard.
    XDeleteProperty(connection_, DefaultRootWindow(connection_), rules);
    XSync(connection_, False);

    EXPECT_EQ(Activate("00000419"), 0);
    EXPECT_EQ(LockedGroup(), 1);
    EXPECT_EQ(Activate("00000409"), 0);
    EXPECT_EQ(LockedGroup(), 0);
}

} // namespace
