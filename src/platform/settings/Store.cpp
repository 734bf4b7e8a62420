#include "platform/settings/Store.h"

#include "platform/settings/KeyPath.h"
#include "platform/settings/RegFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

using namespace keypath;

// "Software\Quorvane\Taktolo" -> <config>/Quorvane/Taktolo.reg. Empty when
// the key does not name a file strictly inside the config folder.
QString KeyFile(const QString &configHome, const QString &key)
{
    const QStringList parts = key.split(QLatin1Char('\\'));
    if (parts.size() < 2 || parts.first().compare(QLatin1String("Software"), Qt::CaseInsensitive) != 0)
        return {};
    for (const QString &part : parts) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..")
            || part.contains(QLatin1Char('/')) || part.contains(QChar(0)))
            return {};
    }
    QString path = configHome;
    for (int i = 1; i < parts.size(); ++i)
        path += QLatin1Char('/') + parts[i];
    return path + QStringLiteral(".reg");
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

// Serialises the read-modify-write of programs saving into one folder: an
// flock on the folder itself, which leaves nothing behind in it and ends
// with the process that held it.
class FolderLock {
public:
    // Busy: another save held it for five seconds. Unsupported: the folder
    // cannot be locked (not readable, or a file system without flock).
    enum State { Held, Busy, Unsupported };

    explicit FolderLock(int dirFd)
        : fd_(openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        if (fd_ < 0)
            return;
        for (int attempt = 0; attempt < 1000; ++attempt) {
            if (flock(fd_, LOCK_EX | LOCK_NB) == 0) {
                state_ = Held;
                return;
            }
            if (errno != EWOULDBLOCK && errno != EINTR)
                return;
            usleep(5000);
        }
        state_ = Busy;
    }
    ~FolderLock()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;
    State state() const { return state_; }

private:
    int fd_;
    State state_ = Unsupported;
};

QByteArray TemporaryPrefix(const QByteArray &name) { return '.' + name + ".saving-"; }

// A save killed between making its temporary file and renaming it leaves
// the file behind: ".<name>.saving-<1 to 7 of 0-9a-z>", as ReplaceFile
// names them; a name no one gives a file of their own by chance.
// Removed only under the lock, when no other save can be writing one, and
// only regular files of this program's user or of the key's owner.
void RemoveLeftovers(const Walk &w)
{
    const int fd = openat(w.folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    DIR *dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return;
    }
    const QByteArray prefix = TemporaryPrefix(w.name);
    std::vector<QByteArray> leftovers;
    while (const dirent *entry = readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (!name.startsWith(prefix))
            continue;
        const QByteArray tail = name.mid(prefix.size());
        const bool ours = !tail.isEmpty() && tail.size() <= 7
            && std::all_of(tail.begin(), tail.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); });
        if (ours)
            leftovers.push_back(name);
    }
    bool removed = false;
    for (const QByteArray &name : leftovers) {
        struct stat st;
        if (fstatat(dirfd(dir), name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)
            && (st.st_uid == w.self.uid || st.st_uid == w.owner.uid))
            removed = unlinkat(dirfd(dir), name.constData(), 0) == 0 || removed;
    }
    closedir(dir);
    if (removed)
        SyncFolder(w.folder.get());
}

enum class Loaded { Ok, Absent, Unreadable };

// Never more than TRegFile::MaxBytes, and never waits: anything but a
// regular file (a pipe, a device) is unreadable. What is opened is judged
// again, as one to be replaced when `forSaving`, so a file swapped in after
// the walk is not read or replaced.
Loaded LoadFile(const Walk &w, bool forSaving, QByteArray *bytes, struct stat *st)
{
    const int fd = openat(w.folder.get(), w.name.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? Loaded::Absent : Loaded::Unreadable;
    Loaded result = Loaded::Unreadable;
    const auto allowed = forSaving ? FileWritable : FileReadable;
    if (fstat(fd, st) == 0 && allowed(*st, w.owner, w.self) && st->st_size <= TRegFile::MaxBytes) {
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
        temp = TemporaryPrefix(w.name) + QByteArray::number(QRandomGenerator::global()->generate(), 36);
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
    QString configHome;
    // The key file's path as named, links not resolved: every read and save
    // walks and judges it again. Empty while no key is open.
    QString file;
};

TRegistry::TRegistry(QString configHome) : d(std::make_unique<Impl>())
{
    d->configHome = std::move(configHome);
}

TRegistry::~TRegistry() = default;

namespace {

QString KeyPath(const QString &configHome, const QString &key)
{
    const QString named = KeyFile(configHome, key);
    return named.isEmpty() ? QString() : QFileInfo(named).absoluteFilePath();  // HOME may be relative
}

} // namespace

bool TRegistry::OpenKey(const QString &key, bool canCreate)
{
    CloseKey();
    const QString path = KeyPath(d->configHome, key);
    if (path.isEmpty())
        return false;
    Walk w;
    if (!canCreate) {
        // A key that may only be read opens all the same; saving it fails.
        if (!WalkKey(path, false, &w) || !MayRead(w))
            return false;
        d->file = path;
        return true;
    }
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

int32_t TKeyValues::ReadInteger(const QString &name) const
{
    const StoreError failed(QStringLiteral("Failed to get data for '%1'").arg(name));
    if (!read_)
        throw failed;
    const RegValue value = file_.Value(name);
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

QString TKeyValues::Found(const QString &name) const
{
    QString text = QString::fromUtf8(file_.Data(name));
    // One line of the log, whatever the file holds.
    constexpr int longest = 40;
    if (text.size() > longest)
        text = text.left(longest) + QStringLiteral("...");
    for (QChar &c : text) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            c = QLatin1Char('?');
    }
    return text;
}

std::optional<QString> TKeyValues::ReadText(const QString &name) const
{
    return file_.Text(name);
}

bool TKeyValues::Has(const QString &name) const
{
    return file_.Value(name).kind != RegValue::Missing;
}

TKeyValues TRegistry::ReadValues()
{
    TKeyValues values;
    QByteArray bytes;
    struct stat st;
    Walk w;
    if (d->file.isEmpty() || !WalkKey(d->file, false, &w) || !MayRead(w) || LoadFile(w, false, &bytes, &st) != Loaded::Ok)
        return values;
    values.read_ = true;
    values.file_ = TRegFile(bytes);
    return values;
}

int32_t TRegistry::ReadInteger(const QString &name)
{
    return ReadValues().ReadInteger(name);
}

void TRegistry::WriteInteger(const QString &name, int32_t value)
{
    WriteIntegers({{name, value}});
}

void TRegistry::WriteIntegers(const std::vector<std::pair<QString, int32_t>> &values)
{
    WriteValues(std::vector<std::pair<QString, Value>>(values.begin(), values.end()));
}

void TRegistry::WriteValues(const std::vector<std::pair<QString, Value>> &values)
{
    if (values.empty())
        return;
    auto failed = [](const QString &name) { return StoreError(QStringLiteral("Failed to set data for '%1'").arg(name)); };
    // A name, and a text, must stay on its line.
    auto breaksLine = [](const QString &s) {
        return s.contains(QLatin1Char('\n')) || s.contains(QLatin1Char('\r')) || s.contains(QChar(0));
    };
    for (const auto &[name, value] : values) {
        const QString *text = std::get_if<QString>(&value);
        if (breaksLine(name) || (text && breaksLine(*text)))
            throw failed(name);
    }
    const QString &first = values.front().first;
    Walk w;
    if (d->file.isEmpty() || !Reach(d->file, false, &w))
        throw failed(first);
    const FolderLock lock(w.folder.get());
    // Going on past a live save could lose its values, or its temporary file.
    if (lock.state() == FolderLock::Busy)
        throw failed(first);
    if (lock.state() == FolderLock::Held)
        RemoveLeftovers(w);
    QByteArray bytes;
    struct stat st;
    // A file that cannot be read whole is not replaced: its values would be lost.
    const Loaded loaded = LoadFile(w, true, &bytes, &st);
    if (loaded == Loaded::Unreadable)
        throw failed(first);
    TRegFile text(bytes);
    for (const auto &[name, value] : values) {
        if (const int32_t *number = std::get_if<int32_t>(&value))
            text.SetDword(name, *number);
        else
            text.SetText(name, std::get<QString>(value));
    }
    const QByteArray updated = text.ToBytes();
    if (updated.size() > TRegFile::MaxBytes || !ReplaceFile(w, updated, loaded == Loaded::Ok ? &st : nullptr))
        throw failed(first);
}

QString TRegistry::WhyReadOnly(const QString &key) const
{
    const QString path = KeyPath(d->configHome, key);
    Walk w;
    if (path.isEmpty() || !WalkKey(path, false, &w))
        return {};
    const std::optional<Refusal> refusal = WhyNotWritable(w);
    if (!refusal)
        return {};
    const QString where = QFile::decodeName(refusal->path);
    const QString reason = QString::fromLocal8Bit(strerror(refusal->error));
    return refusal->folder ? QStringLiteral("cannot write in the folder %1: %2").arg(where, reason)
                           : QStringLiteral("cannot write to %1: %2").arg(where, reason);
}

void TRegistry::CloseKey()
{
    d->file.clear();
}

} // namespace platform
