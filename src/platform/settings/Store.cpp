#include "platform/settings/Store.h"

#include "platform/settings/RegFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

QByteArray Native(const QString &path)
{
    return QFile::encodeName(path);
}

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

bool InGroup(gid_t gid)
{
    if (gid == getegid())
        return true;
    const int count = getgroups(0, nullptr);
    if (count <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    const int got = getgroups(count, groups.data());
    return got > 0 && std::find(groups.begin(), groups.begin() + got, gid) != groups.begin() + got;
}

// The rwx bits that apply to the effective user: the owner's when it owns the
// file, else the group's when it is in the group, else the others'. Decided
// from the bits rather than access(2), which lets root write anything: a file
// or folder marked read-only stays read-only here, for root too. ACLs are not
// consulted.
int PermissionBits(const struct stat &st)
{
    if (st.st_uid == geteuid())
        return (st.st_mode >> 6) & 7;
    if (InGroup(st.st_gid))
        return (st.st_mode >> 3) & 7;
    return st.st_mode & 7;
}

// Files can be made, replaced and renamed in it.
bool FolderWritable(const QString &dir)
{
    struct stat st;
    return stat(Native(dir).constData(), &st) == 0 && S_ISDIR(st.st_mode)
        && (PermissionBits(st) & 3) == 3;
}

// What opening a key "with full access" asks: the file can be read and
// written, and, as every save replaces it, its folder written too.
bool FullAccess(const QString &file)
{
    struct stat st;
    return stat(Native(file).constData(), &st) == 0 && S_ISREG(st.st_mode)
        && (PermissionBits(st) & 6) == 6 && FolderWritable(QFileInfo(file).path());
}

// Like mkdir -p, but each folder is made only where its parent's bits allow.
bool MakeFolders(const QString &dir)
{
    struct stat st;
    if (stat(Native(dir).constData(), &st) == 0)
        return S_ISDIR(st.st_mode);
    if (errno != ENOENT)
        return false;
    const QString parent = QFileInfo(dir).path();
    if (parent == dir || !MakeFolders(parent) || !FolderWritable(parent))
        return false;
    if (mkdir(Native(dir).constData(), 0700) == 0)
        return true;
    return errno == EEXIST && stat(Native(dir).constData(), &st) == 0 && S_ISDIR(st.st_mode);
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

void SyncFolder(const QString &dir)
{
    const int fd = open(Native(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// Serialises the read-modify-write of programs saving into one folder, so
// that neither loses the other's value. Best effort: after five seconds without
// the lock the save goes on, and the rename still keeps the file whole.
class FolderLock {
public:
    explicit FolderLock(const QString &dir)
        : fd_(open(Native(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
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
// regular file (a pipe, a device) is unreadable.
Loaded LoadFile(const QString &file, QByteArray *bytes, mode_t *mode)
{
    const int fd = open(Native(file).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? Loaded::Absent : Loaded::Unreadable;
    struct stat st;
    Loaded result = Loaded::Unreadable;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= TRegFile::MaxBytes) {
        *mode = st.st_mode & 0777;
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
// writers see the old file or the new one, whole. A failure removes the new
// file and leaves the old one as it was.
bool ReplaceFile(const QString &file, const QByteArray &bytes, const mode_t *mode)
{
    const QFileInfo info(file);
    QByteArray temp;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temp = Native(info.path() + QStringLiteral("/.") + info.fileName() + QLatin1Char('.')
                      + QString::number(QRandomGenerator::global()->generate(), 36));
        fd = open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;
    bool ok = (!mode || fchmod(fd, *mode) == 0) && WriteAll(fd, bytes) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    ok = ok && rename(temp.constData(), Native(file).constData()) == 0;
    if (!ok) {
        unlink(temp.constData());
        return false;
    }
    SyncFolder(info.path());
    return true;
}

// Creates an empty key; true also when another program has just made it.
bool CreateKeyFile(const QString &file)
{
    const int fd = open(Native(file).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return errno == EEXIST;
    bool ok = WriteAll(fd, TRegFile::Header() + '\n') && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (!ok) {
        unlink(Native(file).constData());
        return false;
    }
    SyncFolder(QFileInfo(file).path());
    return true;
}

} // namespace

struct TRegistry::Impl {
    QString configHome;
    QString file;  // symbolic links resolved; empty while no key is open
};

TRegistry::TRegistry(QString configHome) : d(std::make_unique<Impl>())
{
    d->configHome = std::move(configHome);
}

TRegistry::~TRegistry() = default;

bool TRegistry::OpenKey(const QString &key, bool canCreate)
{
    CloseKey();
    const QString path = KeyFile(d->configHome, key);
    if (path.isEmpty())
        return false;
    if (canCreate) {
        const QString folder = QFileInfo(path).path();
        if (!MakeFolders(folder))
            return false;
        struct stat st;
        if (lstat(Native(path).constData(), &st) != 0) {
            if (errno != ENOENT || !FolderWritable(folder))
                return false;
            FolderLock lock(folder);
            if (!CreateKeyFile(path))
                return false;
        }
    }
    char *resolved = realpath(Native(path).constData(), nullptr);
    if (!resolved)
        return false;
    const QString file = QFile::decodeName(resolved);
    free(resolved);
    if (!FullAccess(file))
        return false;
    d->file = file;
    return true;
}

int32_t TRegistry::ReadInteger(const QString &name)
{
    const StoreError failed(QStringLiteral("Failed to get data for '%1'").arg(name));
    QByteArray bytes;
    mode_t mode;
    if (d->file.isEmpty() || LoadFile(d->file, &bytes, &mode) != Loaded::Ok)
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
    FolderLock lock(QFileInfo(d->file).path());
    QByteArray bytes;
    mode_t mode;
    // A file that cannot be read whole is not replaced: its values would be lost.
    const Loaded loaded = LoadFile(d->file, &bytes, &mode);
    if (loaded == Loaded::Unreadable)
        throw failed;
    TRegFile text(bytes);
    text.SetDword(name, value);
    const QByteArray updated = text.ToBytes();
    if (updated.size() > TRegFile::MaxBytes
        || !ReplaceFile(d->file, updated, loaded == Loaded::Ok ? &mode : nullptr))
        throw failed;
}

void TRegistry::CloseKey()
{
    d->file.clear();
}

} // namespace platform
