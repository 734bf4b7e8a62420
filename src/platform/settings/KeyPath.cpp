#include "platform/settings/KeyPath.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <deque>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>

namespace platform {
namespace keypath {
namespace {

QByteArray Native(const QString &path)
{
    return QFile::encodeName(path);
}

} // namespace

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

// A link of root's in a folder only root may write: the system's own.
bool SystemLink(const Walk::Link &l)
{
    return l.link.st_uid == 0 && l.folder.st_uid == 0 && (l.folder.st_mode & 0222) == 0200;
}

// A link the settings folder's owner (or root) made in a folder only they
// could put it in: one they can write or, for reading, one of their own
// that they made read-only since.
bool LinkTheirs(const Walk::Link &l, const Person &owner, bool reading)
{
    return (l.link.st_uid == owner.uid || l.link.st_uid == 0)
        && (FolderWritable(owner, l.folder) || (reading && S_ISDIR(l.folder.st_mode) && l.folder.st_uid == owner.uid));
}

// Whether the settings folder's owner could have taken every step so far
// themselves: they may look into each folder on the way, and each link is
// theirs (LinkTheirs), or root's in a folder root alone may write (the
// system's own, such as /home -> var/home).
bool StepsTrusted(const Walk &w, const Person &owner, bool reading)
{
    for (const struct stat &st : w.searched) {
        if (!(PermissionBits(owner, st) & 1))
            return false;
    }
    for (const Walk::Link &l : w.links) {
        if (!LinkTheirs(l, owner, reading) && !SystemLink(l))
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
    if (parent.st_uid != self.uid || !StepsTrusted(w, self, false) || !FolderWritable(self, parent))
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
    std::vector<QByteArray> paths;  // as walked, links resolved: for telling the user
    auto enter = [&](Fd fd, const QByteArray &name) {
        struct stat st;
        if (!fd.valid() || fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode))
            return false;
        folders.push_back(std::move(fd));
        stats.push_back(st);
        paths.push_back(paths.empty() ? QByteArray("/") : (paths.back() == "/" ? QByteArray() : paths.back()) + '/' + name);
        return true;
    };
    if (!enter(Fd(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)), QByteArray()))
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
                paths.pop_back();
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
                w->links.push_back({st, stats.back(), paths.back()});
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
                    paths.resize(1);
                }
                parts.insert(parts.begin(), expanded.begin(), expanded.end());
                continue;
            }
            if (!part.last) {
                if (!enter(std::move(fd), part.name))
                    return false;
                continue;
            }
            w->exists = true;
            w->file = st;
        }
        w->folder = std::move(folders.back());
        w->folderStat = stats.back();
        w->folderPath = paths.back();
        w->name = part.name;
        w->original = part.own;
        return true;
    }
    return false;
}

bool WalkKey(const QString &path, bool makeFolders, Walk *w)
{
    if (!WalkPath(Native(path), makeFolders, w))
        return false;
    w->owner = Account(w->settings.st_uid);
    w->self = Self();
    return true;
}

bool FileReadable(const struct stat &st, const Person &owner, const Person &self)
{
    return S_ISREG(st.st_mode) && st.st_uid == owner.uid && (PermissionBits(owner, st) & 4)
        && (PermissionBits(self, st) & 4);
}

bool MayRead(const Walk &w)
{
    return w.exists && StepsTrusted(w, w.owner, true) && FileReadable(w.file, w.owner, w.self);
}

namespace {

// What the system says beyond the bits: a read-only mount, an immutable
// file, an ACL. 0 when it lets this program write `name` in the folder.
int SystemRefuses(const Walk &w, const char *name)
{
    return faccessat(w.folder.get(), name, W_OK, 0) == 0 ? 0 : errno;
}

} // namespace

bool MayWrite(const Walk &w)
{
    return StepsTrusted(w, w.owner, false) && FolderWritable(w.owner, w.folderStat)
        && FolderWritable(w.self, w.folderStat) && (!w.exists || FileWritable(w.file, w.owner, w.self))
        && SystemRefuses(w, ".") == 0 && (!w.exists || SystemRefuses(w, w.name.constData()) == 0);
}

std::optional<Refusal> WhyNotWritable(const Walk &w)
{
    // Refusals of trust are left unsaid, as they always were.
    if (!StepsTrusted(w, w.owner, true) || (w.exists && !FileReadable(w.file, w.owner, w.self)))
        return std::nullopt;
    for (const Walk::Link &l : w.links) {
        if (!SystemLink(l) && !LinkTheirs(l, w.owner, false))
            return Refusal{l.folderPath, EACCES, true};
    }
    if (!FolderWritable(w.owner, w.folderStat) || !FolderWritable(w.self, w.folderStat))
        return Refusal{w.folderPath, EACCES, true};
    const QByteArray file = (w.folderPath == "/" ? QByteArray() : w.folderPath) + '/' + w.name;
    if (w.exists && !FileWritable(w.file, w.owner, w.self))
        return Refusal{file, EACCES, false};
    if (const int error = SystemRefuses(w, "."))
        return Refusal{w.folderPath, error, true};
    if (w.exists) {
        if (const int error = SystemRefuses(w, w.name.constData()))
            return Refusal{file, error, false};
    }
    return std::nullopt;
}

// Walks the key's path and judges it by the settings folder's owner as by
// the bits for this program: every step one the owner could take, the
// file's folder writable, and the file, when there is one, writable and the
// owner's. False, without a word, otherwise.
bool Reach(const QString &path, bool makeFolders, Walk *w)
{
    return WalkKey(path, makeFolders, w) && MayWrite(*w);
}

} // namespace keypath
} // namespace platform
