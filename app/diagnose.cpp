/*
 * Checks the card reader over USB, the access policy, the listening port and the user unit, in
 * that order, and prints one verdict line per check through line(). checkReader lists the USB
 * devices with libusb and takes the first reader through four checks: access to its device node,
 * the kernel driver on interface 0, other processes holding the node, and a version request
 * through the driver. The version is asked only when the node is usable and no other process holds
 * it, and a kernel driver found bound is bound again afterwards. The policy that checkPolicy
 * returns supplies the listen address that checkPort tries; a port already taken is asked over a
 * WebSocket whether it is a running service and traced to its process through /proc. Only the
 * reader's version answer decides the exit status.
 */
#include "diagnose.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QWebSocket>

#include <libusb.h>

#include <cstdio>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "morvekcard.h"
#include "policy.h"

namespace {

// Upper bounds on waiting: askServiceInfo gives up on a reply after kAskServiceMs, and
// checkUserUnit gives up on systemctl after kUnitStateMs.
constexpr int kAskServiceMs = 3000;
constexpr int kUnitStateMs = 3000;

enum class Verdict { Ok, Info, Problem };

void line(Verdict verdict, const QString &text, const QString &remedy = QString()) {
    // Each mark is seven characters wide, so the texts of all lines start in the same column.
    const char *mark = verdict == Verdict::Ok     ? "ok     "
                       : verdict == Verdict::Info ? "info   "
                                                  : "PROBLEM";
    QString out = QString::fromLatin1(mark) + QLatin1Char(' ') + text;
    if (!remedy.isEmpty())
        out += QStringLiteral(" -- remedy: ") + remedy;
    std::printf("%s\n", qUtf8Printable(out));
    // Flushed per line, so the lines already printed show even while a later check is still
    // waiting on the socket or on systemctl.
    std::fflush(stdout);
}

QString ids() {
    // Each id as four lowercase hex digits, zero-padded, in the vendor:product form that `lsusb
    // -d` accepts; a vendor 0x1a2b with product 0x0c prints as "1a2b:000c".
    return QStringLiteral("%1:%2")
        .arg(morvek::kVendorId, 4, 16, QLatin1Char('0'))
        .arg(morvek::kProductId, 4, 16, QLatin1Char('0'));
}

QString userName() {
    // Names the effective user; when the passwd lookup fails, the text falls back to "uid N".
    const passwd *pw = ::getpwuid(::geteuid());
    return pw != nullptr ? QString::fromLocal8Bit(pw->pw_name)
                         : QStringLiteral("uid %1").arg(::geteuid());
}

// What /proc says of a process: its command name and id.
QString processName(const QString &pid) {
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    // comm ends in a newline, hence the trim; "?" stands in when the process has exited or its
    // entry cannot be read.
    QString name = comm.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(comm.readAll()).trimmed()
                                                  : QStringLiteral("?");
    return QStringLiteral("%1, pid %2").arg(name, pid);
}

// Processes other than this one with a descriptor on `target` (a path, or
// "socket:[inode]"), as far as /proc lets this user see.
QStringList holdersOf(const QString &target) {
    QStringList found;
    const QString self = QString::number(::getpid());
    // Every /proc entry is listed, but only numeric ones are processes; "self" and the like are
    // skipped, and so is this process, so its own descriptors never count as holders.
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &pid : pids) {
        bool number = false;
        pid.toInt(&number);
        if (!number || pid == self)
            continue;
        const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
        // A process whose fd directory this user may not read yields no entries and is silently
        // passed over.
        for (const QString &fd : fds.entryList(QDir::Files | QDir::System)) {
            char buf[256] = {};
            const QByteArray path = QFile::encodeName(fds.filePath(fd));
            // readlink returns the length and writes no terminator; the zeroed buffer and the size
            // minus one keep the comparison to exactly n bytes.
            const ssize_t n = ::readlink(path.constData(), buf, sizeof buf - 1);
            if (n > 0 && QString::fromLocal8Bit(buf, int(n)) == target) {
                found << processName(pid);
                // One match is enough: a process with several descriptors on the target is named
                // only once.
                break;
            }
        }
    }
    return found;
}

// Bus and address as libusb reports them; bus 0 is taken elsewhere as a reader with no kernel
// device node.
struct Reader {
    int bus = 0;
    int address = 0;
};

// *listed is false when libusb cannot start or cannot list devices, so the caller can tell that
// failure from an empty list of readers. Every device matching both ids is returned, in the
// library's order.
QList<Reader> findReaders(bool *listed) {
    QList<Reader> readers;
    libusb_context *ctx = nullptr;
    *listed = false;
    if (libusb_init(&ctx) < 0)
        return readers;
    libusb_device **list = nullptr;
    const ssize_t count = libusb_get_device_list(ctx, &list);
    *listed = count >= 0;
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor desc{};
        if (libusb_get_device_descriptor(list[i], &desc) != 0 ||
            desc.idVendor != morvek::kVendorId || desc.idProduct != morvek::kProductId)
            continue;
        readers << Reader{libusb_get_bus_number(list[i]), libusb_get_device_address(list[i])};
    }
    // The list exists only when the count is not negative; the 1 drops the device references the
    // list holds.
    if (count >= 0)
        libusb_free_device_list(list, 1);
    libusb_exit(ctx);
    return readers;
}

QString nodePath(const Reader &r) {
    // Three-digit zero-padded parts: bus 1, address 7 gives /dev/bus/usb/001/007.
    return QString::asprintf("/dev/bus/usb/%03d/%03d", r.bus, r.address);
}

// Only picks the remedy text in checkNode: looks for the rule file in the three usual udev
// directories.
bool udevRuleInstalled() {
    for (const char *dir : {"/etc/udev/rules.d", "/lib/udev/rules.d", "/usr/lib/udev/rules.d"})
        if (QFileInfo::exists(QStringLiteral("%1/70-cardsocket.rules").arg(QLatin1String(dir))))
            return true;
    return false;
}

// Access to the device node; false when the service could not open it.
bool checkNode(const Reader &r) {
    const QString node = nodePath(r);
    // Bus 0 has no node to open, so the check passes and leaves the verdict to the claim made when
    // the version is asked.
    if (r.bus == 0) {
        line(Verdict::Info, QStringLiteral("device node: none, bus 0 is no kernel USB bus "
                                           "(a simulated reader)"));
        return true;
    }
    struct stat st {};
    // stat separates a missing node from one that exists but may not be used; only the second gets
    // the owner and mode.
    if (::stat(QFile::encodeName(node).constData(), &st) != 0) {
        line(Verdict::Problem, QStringLiteral("device node %1: missing").arg(node),
             QStringLiteral("unplug the reader and plug it in again"));
        return false;
    }
    if (::access(QFile::encodeName(node).constData(), R_OK | W_OK) == 0) {
        line(Verdict::Ok,
             QStringLiteral("device node %1: readable and writable by %2").arg(node, userName()));
        return true;
    }
    // Only the permission bits are printed, as three octal digits: a mode of 0100664 prints as
    // "664".
    const QString owner = QStringLiteral("owner uid %1, mode %2")
                              .arg(st.st_uid)
                              .arg(st.st_mode & 0777, 3, 8, QLatin1Char('0'));
    const QString remedy =
        udevRuleInstalled()
            ? QStringLiteral("the rule 70-cardsocket.rules is installed but gives access only to "
                             "the user at the local seat: log in at the seat, or run "
                             "`udevadm control --reload && udevadm trigger` and plug the reader "
                             "in again")
            : QStringLiteral("install the udev rule: `cp packaging/70-cardsocket.rules "
                             "/etc/udev/rules.d/ && udevadm control --reload && udevadm "
                             "trigger` as root, then plug the reader in again");
    line(Verdict::Problem,
         QStringLiteral("device node %1: %2 may not use it (%3)").arg(node, userName(), owner),
         remedy);
    return false;
}

// The kernel driver on interface 0, from sysfs; empty for none, a null
// string when sysfs does not show the device.
QString sysfsDriver(const Reader &r) {
    const QDir devices(QStringLiteral("/sys/bus/usb/devices"));
    for (const QString &name : devices.entryList(QDir::Dirs | QDir::System)) {
        // Names containing ':' are interfaces, not devices, and hold no busnum or devnum.
        if (name.contains(QLatin1Char(':')))
            continue;
        auto value = [&](const char *file) {
            QFile f(devices.filePath(name) + QLatin1Char('/') + QLatin1String(file));
            // An unreadable file gives -1, which matches no bus or address, so that entry is
            // skipped.
            return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toInt() : -1;
        };
        if (value("busnum") != r.bus || value("devnum") != r.address)
            continue;
        const QDir dev(devices.filePath(name));
        // The pattern matches interface 0 of any configuration, such as "1-2:1.0"; the last part
        // of the driver link's target is the driver's name.
        for (const QString &iface :
             dev.entryList({name + QStringLiteral(":*.0")}, QDir::Dirs | QDir::System)) {
            const QString driver =
                QFileInfo(dev.filePath(iface) + QStringLiteral("/driver")).symLinkTarget();
            if (!driver.isEmpty())
                return QFileInfo(driver).fileName();
        }
        // The device was found but no driver is bound: an empty string that is not null, so the
        // caller can tell it from the null returned when no device entry matches.
        return QString(QLatin1String(""));
    }
    return QString();
}

// True when a kernel driver holds interface 0.  Opening a handle changes
// nothing; asking the version detaches it, and puts it back after.
bool checkKernelDriver(const Reader &r) {
    QString driver = sysfsDriver(r);
    // Only when sysfs does not show the device does this ask libusb, which opens the first device
    // with these ids and checks whether a driver is active on the interface.
    if (driver.isNull()) {
        libusb_context *ctx = nullptr;
        libusb_device_handle *h = nullptr;
        if (libusb_init(&ctx) == 0)
            h = libusb_open_device_with_vid_pid(ctx, morvek::kVendorId, morvek::kProductId);
        if (h != nullptr) {
            driver = libusb_kernel_driver_active(h, morvek::kInterface) == 1
                         ? QStringLiteral("a kernel driver")
                         : QString(QLatin1String(""));
            libusb_close(h);
        }
        if (ctx != nullptr)
            libusb_exit(ctx);
        // Still null means neither sysfs nor libusb could tell; the result false then keeps
        // askVersion from rebinding anything.
        if (driver.isNull()) {
            line(Verdict::Info, QStringLiteral("kernel driver on interface 0: cannot tell"));
            return false;
        }
    }
    if (driver.isEmpty()) {
        line(Verdict::Ok, QStringLiteral("kernel driver on interface 0: none"));
        return false;
    }
    // A reader's usual state: the HID driver takes it at every plug.
    line(Verdict::Info,
         QStringLiteral("kernel driver on interface 0: %1 is bound (the service detaches it when "
                        "a page opens the reader; this check puts it back after asking the "
                        "version)")
             .arg(driver));
    // True only when a driver is bound; askVersion then binds it again after asking the version.
    return true;
}

QStringList checkHolders(const Reader &r) {
    if (r.bus == 0) {
        line(Verdict::Info, QStringLiteral("interface 0: no device node to look for other "
                                           "holders; the claim below tells"));
        return {};
    }
    // The returned list blocks the version request when it is not empty; for a user other than
    // root, the processes of other users are not seen.
    const QStringList holders = holdersOf(nodePath(r));
    if (!holders.isEmpty()) {
        line(Verdict::Problem,
             QStringLiteral("interface 0: the reader is held by %1").arg(holders.join("; ")),
             QStringLiteral("stop that program (a running cardsocket holds the reader while a "
                            "page has it open: close that page, or "
                            "`systemctl --user stop cardsocket`)"));
        return holders;
    }
    line(Verdict::Ok, ::geteuid() == 0
                          ? QStringLiteral("interface 0: no other process holds the reader")
                          : QStringLiteral("interface 0: no other process of %1 holds the reader "
                                           "(those of other users cannot be seen)")
                                .arg(userName()));
    return holders;
}

// The version through the driver, as the service asks it.  A kernel
// driver that was bound is bound again after, so that the check leaves the
// reader as it found it.
bool askVersion(bool reattachDriver) {
    morvekCard card;
    // Each failure to open gets its own remedy: in use, access denied, and anything else reported
    // by libusb's name for its last error.
    const long rc = card.morvek_USB_Open(nullptr);
    if (rc == morvek::MORVEK_IN_USE) {
        line(Verdict::Problem,
             QStringLiteral("reader version: not asked, interface 0 is claimed by another process"),
             QStringLiteral("stop the program that holds the reader (a running cardsocket "
                            "holds it while a page has it open)"));
        return false;
    }
    if (rc == morvek::MORVEK_ACCESS_DENIED) {
        line(Verdict::Problem, QStringLiteral("reader version: not asked, no access to the reader"),
             QStringLiteral("see the device node line above"));
        return false;
    }
    if (rc != morvek::MORVEK_OK) {
        line(Verdict::Problem,
             QStringLiteral("reader version: the reader could not be opened (%1)")
                 .arg(QString::fromLatin1(libusb_error_name(card.link().lastUsbError()))),
             QStringLiteral("unplug the reader and plug it in again"));
        return false;
    }
    char version[256] = {};
    const long v = card.morvek_USB_Version(version, sizeof version);
    // Closed before the version result is judged, so a driver that was bound is bound again even
    // when the reader did not answer.
    if (card.link().close(reattachDriver) != morvek::MORVEK_OK)
        line(Verdict::Problem,
             QStringLiteral("kernel driver on interface 0: not bound again (%1)")
                 .arg(QString::fromLatin1(libusb_error_name(card.link().lastUsbError()))),
             QStringLiteral("unplug the reader and plug it in again"));
    if (v != morvek::MORVEK_OK) {
        line(Verdict::Problem,
             QStringLiteral("reader version: the reader did not answer (%1)").arg(v),
             QStringLiteral("unplug the reader and plug it in again; if it still does not "
                            "answer, run the service with --trace and keep the output"));
        return false;
    }
    line(Verdict::Ok, QStringLiteral("reader version: %1").arg(QString::fromLocal8Bit(version)));
    return true;
}

bool checkReader() {
    bool listed = false;
    const QList<Reader> readers = findReaders(&listed);
    if (!listed) {
        line(Verdict::Problem, QStringLiteral("reader: the USB devices cannot be listed"),
             QStringLiteral("check that /dev/bus/usb and /sys/bus/usb exist"));
        return false;
    }
    if (readers.isEmpty()) {
        line(Verdict::Problem, QStringLiteral("reader: not found, no USB device %1").arg(ids()),
             QStringLiteral("plug the reader in (`lsusb -d %1` must list it); try another USB "
                            "port or cable")
                 .arg(ids()));
        line(Verdict::Problem, QStringLiteral("reader version: not asked, no reader"));
        return false;
    }
    for (const Reader &r : readers)
        line(Verdict::Ok, QStringLiteral("reader: %1 on bus %2 address %3")
                              .arg(ids())
                              .arg(r.bus, 3, 10, QLatin1Char('0'))
                              .arg(r.address, 3, 10, QLatin1Char('0')));
    if (readers.size() > 1)
        line(Verdict::Info,
             QStringLiteral("%1 readers: the service uses the first one the USB library opens")
                 .arg(readers.size()),
             QStringLiteral("unplug the readers not meant for this desk"));
    const Reader &first = readers.first();
    // Only the first reader is examined in depth, and all three checks run and print their lines
    // before the version request is decided.
    const bool access = checkNode(first);
    const bool driverBound = checkKernelDriver(first);
    const bool held = !checkHolders(first).isEmpty();
    if (!access || held) {
        line(Verdict::Problem,
             QStringLiteral("reader version: not asked, because of the line%1 above")
                 .arg(int(!access) + int(held) > 1 ? "s" : ""));
        return false;
    }
    return askVersion(driverBound);
}

// The program listening on the port, from /proc, when this user may see it.
QString listenerOf(quint16 port) {
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile f{QString::fromLatin1(table)};
        if (!f.open(QIODevice::ReadOnly))
            continue;
        // The first line of each table is its column header.
        f.readLine();
        while (!f.atEnd()) {
            const QStringList cols =
                QString::fromLatin1(f.readLine()).split(QLatin1Char(' '), Qt::SkipEmptyParts);
            // local address, state 0A (listening), inode
            if (cols.size() < 10 || cols.at(3) != QLatin1String("0A"))
                continue;
            const QString local = cols.at(1);
            // The port is the hex after the last colon of the local address: "0100007F:4575" is
            // port 0x4575, that is 17781.
            if (local.section(QLatin1Char(':'), -1).toUInt(nullptr, 16) != port)
                continue;
            // Column 9 is the socket's inode, which holdersOf finds as a "socket:[inode]"
            // descriptor link; the result is empty when the owner is not visible to this user.
            const QStringList holders = holdersOf(QStringLiteral("socket:[%1]").arg(cols.at(9)));
            if (!holders.isEmpty())
                return holders.join(QStringLiteral("; "));
        }
    }
    return QString();
}

// The serviceInfo answer of whatever listens there; empty when it is no
// cardsocket.
QJsonObject askServiceInfo(const QHostAddress &address, quint16 port) {
    QWebSocket socket;
    QJsonObject info;
    QObject::connect(&socket, &QWebSocket::connected, [&socket] {
        socket.sendTextMessage(
            QStringLiteral("{\"_act\":\"serviceInfo\",\"_tflag\":\"diagnose\"}"));
    });
    QObject::connect(&socket, &QWebSocket::textMessageReceived, [&info](const QString &text) {
        const QJsonObject reply = QJsonDocument::fromJson(text.toUtf8()).object();
        // Any other message on the socket is ignored; only a serviceInfo reply is stored.
        if (reply.value(QStringLiteral("functionName")) != QLatin1String("serviceInfo"))
            return;
        // The data come as JSON text.
        const QJsonValue data = reply.value(QStringLiteral("data"));
        info = data.isObject() ? data.toObject()
                               : QJsonDocument::fromJson(data.toString().toUtf8()).object();
    });
    // An IPv6 address needs brackets in a URL, so the port after it stays separate.
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QStringLiteral("[%1]").arg(address.toString())
                             : address.toString();
    socket.open(QUrl(QStringLiteral("ws://%1:%2").arg(host).arg(port)));
    QElapsedTimer t;
    t.start();
    // Events are pumped in slices of at most 50 ms until a reply is stored, the time runs out, or
    // the socket is unconnected.
    while (info.isEmpty() && t.elapsed() < kAskServiceMs &&
           socket.state() != QAbstractSocket::UnconnectedState)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    // Abort drops the connection at once, without waiting for a closing handshake.
    socket.abort();
    // A reply whose "service" field does not name this program counts as no answer, so any other
    // WebSocket server is reported as another program.
    return info.value(QStringLiteral("service")) == QLatin1String("cardsocket") ? info
                                                                                : QJsonObject();
}

void checkPort(quint16 port, const AccessPolicy &policy) {
    QTcpServer probe;
    // Binding a test server on the policy's address is the check: on success it is closed at once
    // and the port counts as free.
    if (probe.listen(policy.listenAddress, port)) {
        probe.close();
        line(Verdict::Ok, QStringLiteral("port %1: free").arg(port));
        return;
    }
    // Any error other than "address in use" points at the listen address itself rather than at
    // another holder of the port.
    if (probe.serverError() != QAbstractSocket::AddressInUseError) {
        line(Verdict::Problem,
             QStringLiteral("port %1 on %2: cannot be taken: %3")
                 .arg(port)
                 .arg(policy.listenAddress.toString(), probe.errorString()),
             QStringLiteral("check the policy's \"listen\" address"));
        return;
    }
    // A service listening on any address or on loopback is reached through localhost; otherwise it
    // is asked on the exact address it would bind.
    const bool any = policy.listenAddress == QHostAddress(QHostAddress::Any) ||
                     policy.listenAddress.isLoopback();
    const QJsonObject info =
        askServiceInfo(any ? QHostAddress(QHostAddress::LocalHost) : policy.listenAddress, port);
    const QString who = listenerOf(port);
    const QString named = who.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(who);
    if (!info.isEmpty()) {
        line(Verdict::Ok, QStringLiteral("port %1: held by a running cardsocket %2%3, reader %4")
                              .arg(port)
                              .arg(info.value(QStringLiteral("version")).toString(), named,
                                   info.value(QStringLiteral("reader")).toString()));
        return;
    }
    line(Verdict::Problem,
         QStringLiteral("port %1: held by another program%2")
             .arg(port)
             .arg(who.isEmpty()
                      ? QStringLiteral(" (which one: `ss -ltnp sport = :%1` as root)").arg(port)
                      : named),
         QStringLiteral("stop that program: the service cannot start while it holds the port"));
}

AccessPolicy checkPolicy(const QString &path) {
    AccessPolicy policy;
    QString problem;
    switch (AccessPolicy::load(path, &policy, &problem)) {
    case AccessPolicy::LoadResult::Refused:
        line(Verdict::Problem, QStringLiteral("policy %1: refused: %2").arg(path, problem),
             QStringLiteral("correct the file (`cardsocket --check-policy %1`); the service does "
                            "not start with it")
                 .arg(path));
        // A refused file still yields a default policy, so the port check that follows uses the
        // default listen address.
        return AccessPolicy();
    case AccessPolicy::LoadResult::Loaded:
    case AccessPolicy::LoadResult::NoFile:
        break;
    }
    // Loaded and NoFile share the summary; whether the file exists decides only between ok and
    // info.
    const bool found = QFileInfo::exists(path);
    QString summary = policy.describe().trimmed();
    // The multi-line description is folded into one line to fit the one-line-per-check output.
    summary.replace(QLatin1Char('\n'), QLatin1String("; "));
    if (found)
        line(Verdict::Ok, QStringLiteral("policy %1: %2").arg(path, summary));
    else
        line(Verdict::Info, QStringLiteral("policy %1: no such file: %2").arg(path, summary),
             QStringLiteral("every page and every host may use the reader: install a policy "
                            "with \"listen\": \"loopback\""));
    return policy;
}

void checkUserUnit() {
    const QString systemctl = QStandardPaths::findExecutable(QStringLiteral("systemctl"));
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    // Without systemctl, a runtime directory, or the user manager's private socket there, no user
    // unit can be asked.
    if (systemctl.isEmpty() || runtime.isEmpty() ||
        !QFileInfo::exists(QString::fromLocal8Bit(runtime) + QStringLiteral("/systemd/private"))) {
        line(Verdict::Info, QStringLiteral("user unit: no systemd user manager in this session "
                                           "(the desktop's autostart starts the service)"));
        return;
    }
    QProcess p;
    p.start(systemctl,
            {QStringLiteral("--user"), QStringLiteral("is-active"), QStringLiteral("cardsocket")});
    if (!p.waitForFinished(kUnitStateMs)) {
        // The process is killed after the timeout and given a second to exit before the QProcess
        // is destroyed.
        p.kill();
        p.waitForFinished(1000);
        line(Verdict::Info, QStringLiteral("user unit: systemctl did not answer"));
        return;
    }
    const QString state = QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
    // "active" is ok and "failed" a problem; any other state, such as inactive, is only
    // information, with how to start the unit.
    if (state == QLatin1String("active"))
        line(Verdict::Ok, QStringLiteral("user unit cardsocket: active"));
    else if (state == QLatin1String("failed"))
        line(Verdict::Problem, QStringLiteral("user unit cardsocket: failed"),
             QStringLiteral("`journalctl --user -u cardsocket` says why; then "
                            "`systemctl --user restart cardsocket`"));
    else
        line(Verdict::Info, QStringLiteral("user unit cardsocket: %1").arg(state),
             QStringLiteral("`systemctl --user start cardsocket` starts it"));
}

} // namespace

int diagnose(int argc, char *argv[], quint16 port, const QString &policyPath) {
    // The application object is needed for the event processing done by askServiceInfo's socket
    // and by QProcess.
    QCoreApplication app(argc, argv);
    std::printf("cardsocket %s: diagnosis\n", CARDSOCKET_VERSION);
    const bool answered = checkReader();
    // The policy is read before the port check because the port is tried on the policy's listen
    // address.
    const AccessPolicy policy = checkPolicy(policyPath);
    checkPort(port, policy);
    checkUserUnit();
    // The exit status rests on the version answer alone; the other checks only print.
    return answered ? 0 : 1;
}
