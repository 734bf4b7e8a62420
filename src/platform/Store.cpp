#include "platform/Store.h"

#include "platform/RegFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <deque>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

QByteArray Native(const QString &path)
{
    return QFile::encodeName(path);
}

// $XDG_CONFIG_HOME, or ~/.config when it is unset or not absolute (which the
// XDG rules say to ignore).
QString ConfigHome()
{
    const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
        return QDir::cleanPath(xdg);
    QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty()) {
        // Not the root folder, where QDir::homePath() would fall back.
        const struct passwd *user = getpwuid(geteuid());
        if (user && user->pw_dir)
            home = QFile::decodeName(user->pw_dir);
    }
    return QDir::cleanPath(home + QStringLiteral("/.config"));
}

// "Software\Quorvane\Taktolo" -> <config>/Quorvane/Taktolo.reg. Empty when
// the key does not name a file strictly inside the config folder.
QString KeyFile(const QString &key)
{
    const QStringList parts = key.split(QLatin1Char('\\'));
    if (parts.size() < 2 || parts.first().compare(QLatin1String("Software"), Qt::CaseInsensitive) != 0)
        return {};
    for (const QString &part : parts) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..")
            || part.contains(QLatin1Char('/')) || part.contains(QChar(0)))
            return {};
    }
    QString path = ConfigHome();
    for (int i = 1; i < parts.size(); ++i)
        path += QLatin1Char('/') + parts[i];
    return path + QStringLiteral(".reg");
}

// Whose rights a step is judged by.
struct Person {
    uid_t uid = 0;
    std::vector<gid_t> groups;  // every group, the primary one included
};

// This program's effective user and groups.
Person Self()
{
    Person self;
    self.uid = geteuid();
    self.groups.push_back(getegid());
    const int count = getgroups(0, nullptr);
    if (count > 0) {
        std::vector<gid_t> more(static_cast<size_t>(count));
        const int got = getgroups(count, more.data());
        if (got > 0)
            self.groups.insert(self.groups.end(), more.begin(), more.begin() + got);
    }
    return self;
}

// A user with the groups the system gives them at login: what they could do
// themselves, whoever runs this program. A uid without an account has no
// groups.
Person Account(uid_t uid)
{
    Person person;
    person.uid = uid;
    struct passwd entry;
    struct passwd *found = nullptr;
    std::vector<char> buffer(16384);
    int rc;
    while ((rc = getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE && buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (rc != 0 || !found)
        return person;
    int count = 64;
    for (int attempt = 0; attempt < 8; ++attempt) {
        person.groups.resize(static_cast<size_t>(count));
        int got = count;
        if (getgrouplist(entry.pw_name, entry.pw_gid, person.groups.data(), &got) >= 0) {
            person.groups.resize(static_cast<size_t>(got));
            return person;
        }
        count = std::max(got, count * 2);
    }
    person.groups.assign(1, entry.pw_gid);
    return person;
}

// The rwx bits that apply to `who`: the owner's when they own the file, else
// the group's when they are in the group, else the others'. Decided from the
// bits rather than access(2), which lets root write anything: a file or
// folder marked read-only stays read-only here, for root too. ACLs are not
// consulted.
int PermissionBits(const Person &who, const struct stat &st)
{
    if (st.st_uid == who.uid)
        return (st.st_mode >> 6) & 7;
    if (std::find(who.groups.begin(), who.groups.end(), st.st_gid) != who.groups.end())
        return (st.st_mode >> 3) & 7;
    return st.st_mode & 7;
}

// Files can be made, replaced and renamed in it.
bool FolderWritable(const Person &who, const struct stat &st)
{
    return S_ISDIR(st.st_mode) && (PermissionBits(who, st) & 3) == 3;
}

// A key file of the settings folder's owner, that they and, by the bits,
// this program can read and write.
bool FileWritable(const struct stat &st, const Person &owner, const Person &self)
{
    return S_ISREG(st.st_mode) && st.st_uid == owner.uid && (PermissionBits(owner, st) & 6) == 6
        && (PermissionBits(self, st) & 6) == 6;
}

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd &operator=(Fd &&other) noexcept
    {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

private:
    void reset()
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
    }
    int fd_;
};

// The key's path walked one name at a time from the root, links followed by
// hand, so that every step can be judged, and the file then reached through
// the very folder that was judged: a name changed in between cannot lead the
// save elsewhere.
struct Walk {
    struct Link {
        struct stat link;
        struct stat folder;  // the folder that holds it
    };
    std::vector<struct stat> searched;  // every folder a name was looked up in
    std::vector<Link> links;
    struct stat settings {};  // the folder that holds the key's own name
    Fd folder;                // the folder of the file itself, links followed (O_PATH)
    struct stat folderStat {};
    QByteArray name;          // the file's name in `folder`
    bool exists = false;
    struct stat file {};
    bool original = false;    // `name` is the key's own name, not a link's target
    Person owner;             // the settings folder's
    Person self;
};

// Whether the settings folder's owner could have taken every step so far
// themselves: they may look into each folder on the way, and each link is
// theirs (or root's) in a folder they can write, or root's in a folder root
// alone may write (the system's own, such as /home -> var/home).
bool StepsTrusted(const Walk &w, const Person &owner)
{
    for (const struct stat &st : w.searched) {
        if (!(PermissionBits(owner, st) & 1))
            return false;
    }
    for (const Walk::Link &l : w.links) {
        const bool mine = (l.link.st_uid == owner.uid || l.link.st_uid == 0) && FolderWritable(owner, l.folder);
        const bool system = l.link.st_uid == 0 && l.folder.st_uid == 0 && (l.folder.st_mode & 0222) == 0200;
        if (!mine && !system)
            return false;
    }
    return true;
}

void SyncFolder(int dirFd)
{
    const int fd = openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// A missing folder of the key's path, made (like mkdir -p) only in a folder
// of this program's own user, reached by steps they could take, where the
// bits allow. Root does not make folders in another user's: they would be
// root's there, and no longer the user's to save in.
bool MakeFolder(const Walk &w, int parentFd, const struct stat &parent, const QByteArray &name)
{
    const Person self = Self();
    if (parent.st_uid != self.uid || !StepsTrusted(w, self) || !FolderWritable(self, parent))
        return false;
    return mkdirat(parentFd, name.constData(), 0700) == 0 || errno == EEXIST;
}

// Follows `path` (absolute) to the key file's folder and name. makeFolders:
// make the missing folders of the path itself, never of a link's target.
bool WalkPath(const QByteArray &path, bool makeFolders, Walk *w)
{
    struct Part {
        QByteArray name;
        bool own;   // of the key's path, not of a link's target
        bool last;  // names the file rather than a folder on the way
    };
    std::deque<Part> parts;
    for (const QByteArray &name : path.split('/')) {
        if (!name.isEmpty())
            parts.push_back({name, true, false});
    }
    if (parts.empty() || parts.back().name == "." || parts.back().name == "..")
        return false;
    parts.back().last = true;

    std::vector<Fd> folders;
    std::vector<struct stat> stats;
    auto enter = [&](Fd fd) {
        struct stat st;
        if (!fd.valid() || fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode))
            return false;
        folders.push_back(std::move(fd));
        stats.push_back(st);
        return true;
    };
    if (!enter(Fd(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC))))
        return false;
    int linksLeft = 40;
    int makesLeft = 64;  // a folder removed as fast as it is made
    while (!parts.empty()) {
        const Part part = parts.front();
        parts.pop_front();
        if (!part.last && part.name == ".")
            continue;
        w->searched.push_back(stats.back());
        if (!part.last && part.name == "..") {
            if (folders.size() > 1) {
                folders.pop_back();
                stats.pop_back();
            }
            continue;
        }
        if (part.own && part.last)
            w->settings = stats.back();
        Fd fd(openat(folders.back().get(), part.name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!fd.valid()) {
            if (errno != ENOENT)
                return false;
            if (part.last) {
                w->exists = false;
            } else if (makeFolders && part.own && --makesLeft >= 0
                       && MakeFolder(*w, folders.back().get(), stats.back(), part.name)) {
                parts.push_front(part);  // look again
                continue;
            } else {
                return false;
            }
        } else {
            struct stat st;
            if (fstat(fd.get(), &st) != 0)
                return false;
            if (S_ISLNK(st.st_mode)) {
                char target[PATH_MAX];
                const ssize_t n = readlinkat(fd.get(), "", target, sizeof target);
                if (n <= 0 || size_t(n) >= sizeof target || --linksLeft < 0)
                    return false;
                w->links.push_back({st, stats.back()});
                const QList<QByteArray> names = QByteArray(target, int(n)).split('/');
                std::vector<Part> expanded;
                for (const QByteArray &name : names) {
                    if (!name.isEmpty())
                        expanded.push_back({name, false, false});
                }
                if (part.last) {
                    if (expanded.empty() || expanded.back().name == "." || expanded.back().name == "..")
                        return false;
                    expanded.back().last = true;
                }
                if (target[0] == '/') {
                    folders.resize(1);
                    stats.resize(1);
                }
                parts.insert(parts.begin(), expanded.begin(), expanded.end());
                continue;
            }
            if (!part.last) {
                if (!enter(std::move(fd)))
                    return false;
                continue;
            }
            w->exists = true;
            w->file = st;
        }
        w->folder = std::move(folders.back());
        w->folderStat = stats.back();
        w->name = part.name;
        w->original = part.own;
        return true;
    }
    return false;
}

// Walks the key's path and judges it by the settings folder's owner as by
// the bits for this program: every step one the owner could take, the
// file's folder writable, and the file, when there is one, writable and the
// owner's. False, without a word, otherwise: the key is then as a read-only
// one.
bool Reach(const QString &path, bool makeFolders, Walk *w)
{
    if (!WalkPath(Native(path), makeFolders, w))
        return false;
    w->owner = Account(w->settings.st_uid);
    w->self = Self();
    return StepsTrusted(*w, w->owner) && FolderWritable(w->owner, w->folderStat)
        && FolderWritable(w->self, w->folderStat) && (!w->exists || FileWritable(w->file, w->owner, w->self));
}

bool WriteAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += n;
    }
    return true;
}

// Serialises the read-modify-write of programs saving into one folder, so
// that neither loses the other's value. Best effort: after five seconds without
// the lock the save goes on, and the rename still keeps the file whole.
class FolderLock {
public:
    explicit FolderLock(int dirFd)
        : fd_(openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        for (int attempt = 0; fd_ >= 0 && attempt < 1000; ++attempt) {
            if (flock(fd_, LOCK_EX | LOCK_NB) == 0 || (errno != EWOULDBLOCK && errno != EINTR))
                return;
            usleep(5000);
        }
    }
    ~FolderLock()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;

private:
    int fd_;
};

enum class Loaded { Ok, Absent, Unreadable };

// Never more than TRegFile::MaxBytes, and never waits: anything but a
// regular file (a pipe, a device) is unreadable. What is opened is judged
// again, so a file swapped in after the walk is not read or replaced.
Loaded LoadFile(const Walk &w, QByteArray *bytes, struct stat *st)
{
    const int fd = openat(w.folder.get(), w.name.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? Loaded::Absent : Loaded::Unreadable;
    Loaded result = Loaded::Unreadable;
    if (fstat(fd, st) == 0 && FileWritable(*st, w.owner, w.self) && st->st_size <= TRegFile::MaxBytes) {
        result = Loaded::Ok;
        char chunk[16384];
        for (;;) {
            const ssize_t n = read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 || bytes->size() + n > TRegFile::MaxBytes) {
                result = Loaded::Unreadable;
                break;
            }
            if (n == 0)
                break;
            bytes->append(chunk, n);
        }
    }
    close(fd);
    return result;
}

// Writes a new file beside the old one and renames it over: readers and other
// writers see the old file or the new one, whole. The new file keeps the old
// one's mode, and its owner when run as root; a file made anew is its maker's,
// so only the settings folder's owner makes one. A failure removes the new
// file and leaves the old one as it was.
bool ReplaceFile(const Walk &w, const QByteArray &bytes, const struct stat *old)
{
    if (!old && w.self.uid != w.owner.uid)
        return false;
    const int dir = w.folder.get();
    QByteArray temp;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temp = '.' + w.name + '.' + QByteArray::number(QRandomGenerator::global()->generate(), 36);
        fd = openat(dir, temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;
    bool ok = !old
        || ((geteuid() != 0 || fchown(fd, old->st_uid, old->st_gid) == 0) && fchmod(fd, old->st_mode & 0777) == 0);
    ok = ok && WriteAll(fd, bytes) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    ok = ok && renameat(dir, temp.constData(), dir, w.name.constData()) == 0;
    if (!ok) {
        unlinkat(dir, temp.constData(), 0);
        return false;
    }
    SyncFolder(dir);
    return true;
}

// Creates an empty key; true also when another program has just made it.
// Made by the settings folder's owner only, as the key must be theirs.
bool CreateKeyFile(const Walk &w)
{
    if (w.self.uid != w.owner.uid)
        return false;
    const int dir = w.folder.get();
    const int fd = openat(dir, w.name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return errno == EEXIST;
    bool ok = WriteAll(fd, TRegFile::Header() + '\n') && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (!ok) {
        unlinkat(dir, w.name.constData(), 0);
        return false;
    }
    SyncFolder(dir);
    return true;
}

} // namespace

struct TRegistry::Impl {
    // The key file's path as named, links not resolved: every read and save
    // walks and judges it again. Empty while no key is open.
    QString file;
};

TRegistry::TRegistry() : d(std::make_unique<Impl>()) {}

TRegistry::~TRegistry() = default;

bool TRegistry::OpenKey(const QString &key, bool canCreate)
{
    CloseKey();
    const QString named = KeyFile(key);
    if (named.isEmpty())
        return false;
    const QString path = QFileInfo(named).absoluteFilePath();  // HOME may be relative
    Walk w;
    if (!Reach(path, canCreate, &w))
        return false;
    if (!w.exists) {
        // Made under its own name only, never at the end of a dangling link.
        if (!canCreate || !w.original)
            return false;
        {
            FolderLock lock(w.folder.get());
            if (!CreateKeyFile(w))
                return false;
        }
        w = Walk();
        if (!Reach(path, false, &w) || !w.exists)
            return false;
    }
    d->file = path;
    return true;
}

int32_t TRegistry::ReadInteger(const QString &name)
{
    const StoreError failed(QStringLiteral("Failed to get data for '%1'").arg(name));
    QByteArray bytes;
    struct stat st;
    Walk w;
    if (d->file.isEmpty() || !Reach(d->file, false, &w) || LoadFile(w, &bytes, &st) != Loaded::Ok)
        throw failed;
    const RegValue value = TRegFile(bytes).Value(name);
    switch (value.kind) {
    case RegValue::Dword:
        return value.dword;
    case RegValue::Other:
        // Read into 4 bytes: what does not fit fails before its type is looked at.
        if (value.size <= 4)
            throw StoreError(QStringLiteral("Invalid data type for '%1'").arg(name));
        throw failed;
    case RegValue::Missing:
    case RegValue::Malformed:
        break;
    }
    throw failed;
}

void TRegistry::WriteInteger(const QString &name, int32_t value)
{
    const StoreError failed(QStringLiteral("Failed to set data for '%1'").arg(name));
    // A name must stay on its line.
    if (d->file.isEmpty() || name.contains(QLatin1Char('\n')) || name.contains(QLatin1Char('\r'))
        || name.contains(QChar(0)))
        throw failed;
    Walk w;
    if (!Reach(d->file, false, &w))
        throw failed;
    FolderLock lock(w.folder.get());
    QByteArray bytes;
    struct stat st;
    // A file that cannot be read whole is not replaced: its values would be lost.
    const Loaded loaded = LoadFile(w, &bytes, &st);
    if (loaded == Loaded::Unreadable)
        throw failed;
    TRegFile text(bytes);
    text.SetDword(name, value);
    const QByteArray updated = text.ToBytes();
    if (updated.size() > TRegFile::MaxBytes || !ReplaceFile(w, updated, loaded == Loaded::Ok ? &st : nullptr))
        throw failed;
}

void TRegistry::CloseKey()
{
    d->file.clear();
}

} // namespace platform
