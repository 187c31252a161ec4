#include "FileIO.h"

#include "Exceptions.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace photo {

namespace {

std::string systemError(int error)
{
    char buffer[256];
    return strerror_r(error, buffer, sizeof buffer);  // the GNU variant returns the text
}

std::string cannotOpenBecause(const std::string& path, const std::string& reason)
{
    return msg::cannotOpen(displayPath(path)) + ": " + reason;
}

const char* kindOfSpecialFile(mode_t mode)
{
    if (S_ISDIR(mode))
        return "it is a folder";
    if (S_ISFIFO(mode))
        return "it is a named pipe";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "it is a device";
    if (S_ISSOCK(mode))
        return "it is a socket";
    return "it is not a regular file";
}

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

[[noreturn]] void throwChanged(const std::string& path) { throw ReadError(msg::fileChanged(displayPath(path))); }

}  // namespace

namespace {

// The length of the valid UTF-8 sequence at bytes[i], or 0. Overlong forms, surrogates and
// values past U+10FFFF are not valid.
int utf8Length(const unsigned char* bytes, size_t i, size_t n)
{
    const unsigned char lead = bytes[i];
    if (lead < 0x80)
        return 1;
    int length = 0;
    uint32_t minimum = 0, code = 0;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2, minimum = 0x80, code = lead & 0x1F;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3, minimum = 0x800, code = lead & 0x0F;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4, minimum = 0x10000, code = lead & 0x07;
    if (length == 0 || i + length > n)
        return 0;
    for (int k = 1; k < length; ++k) {
        if ((bytes[i + k] & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (bytes[i + k] & 0x3F);
    }
    return code >= minimum && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF) ? length : 0;
}

}  // namespace

std::string displayPath(const std::string& path)
{
    static const char hex[] = "0123456789abcdef";
    const auto* bytes = reinterpret_cast<const unsigned char*>(path.c_str());
    const size_t n = path.size();
    std::string shown;
    shown.reserve(n);
    // Each part between slashes on its own: a part that is not UTF-8 is in some other
    // encoding (GBK from a Windows zip), where pieces that happen to decode would mislead,
    // so all of its non-ASCII bytes are escaped.
    for (size_t start = 0; start < n;) {
        size_t end = start;
        while (end < n && bytes[end] != '/')
            ++end;
        if (end < n)
            ++end;  // the slash goes with its part
        bool valid = true;
        for (size_t i = start; valid && i < end;) {
            const int length = utf8Length(bytes, i, end);
            valid = length > 0;
            i += length;
        }
        for (size_t i = start; i < end;) {
            const int length = valid ? utf8Length(bytes, i, end) : 1;
            const unsigned char b = bytes[i];
            if (b < 0x20 || b == 0x7F || (!valid && b >= 0x80)) {
                shown += "\\x";
                shown += hex[b >> 4];
                shown += hex[b & 15];
            } else {
                shown.append(reinterpret_cast<const char*>(bytes + i), size_t(length));
            }
            i += length;
        }
        start = end;
    }
    return shown;
}

// ---- reading ----------------------------------------------------------------------------

InputFile::InputFile(const std::string& path) : path_(path)
{
    // The type is checked before opening, since opening a FIFO or a device can block or have
    // effects of its own, and again after, in case the name was swapped in between.
    struct stat named {};
    if (path.empty())
        throw FileOpenError(msg::cannotOpen(""));
    if (::stat(path.c_str(), &named) != 0) {
        const int error = errno;
        struct stat link {};
        if (error == ENOENT && ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
            throw FileOpenError(cannotOpenBecause(path, "broken symbolic link"));
        if (error == ENOENT)
            throw FileOpenError(msg::cannotOpen(displayPath(path)));
        throw FileOpenError(cannotOpenBecause(path, systemError(error)));
    }
    if (!S_ISREG(named.st_mode))
        throw FileOpenError(cannotOpenBecause(path, kindOfSpecialFile(named.st_mode)));
    auto tooLarge = [&](const struct stat& st) { return st.st_size > MaxInputFileBytes; };
    const std::string tooLargeReason = "larger than " + std::to_string(MaxInputFileBytes >> 20) + " MiB";
    if (tooLarge(named))
        throw FileOpenError(cannotOpenBecause(path, tooLargeReason));

    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0)
        throw FileOpenError(cannotOpenBecause(path, systemError(errno)));
    struct stat opened {};
    if (::fstat(fd_, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != named.st_dev ||
        opened.st_ino != named.st_ino) {
        close();
        throw FileOpenError(cannotOpenBecause(path, "it was replaced while being opened"));
    }
    if (tooLarge(opened)) {
        close();
        throw FileOpenError(cannotOpenBecause(path, tooLargeReason));
    }
    size_ = opened.st_size;
    modified_ = opened.st_mtim;
}

InputFile::~InputFile() { close(); }

InputFile::InputFile(InputFile&& other) noexcept
    : fd_(other.fd_), size_(other.size_), position_(other.position_), modified_(other.modified_),
      path_(std::move(other.path_))
{
    other.fd_ = -1;
}

InputFile& InputFile::operator=(InputFile&& other) noexcept
{
    if (this != &other) {
        close();
        fd_ = other.fd_;
        size_ = other.size_;
        position_ = other.position_;
        modified_ = other.modified_;
        path_ = std::move(other.path_);
        other.fd_ = -1;
    }
    return *this;
}

void InputFile::close() noexcept
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

size_t InputFile::read(char* buffer, size_t capacity)
{
    if (fd_ < 0)
        throw ReadError(msg::StreamRead);
    if (capacity == 0)
        return 0;
    // One byte more than the size allows is asked for at the end, so that growth shows.
    const size_t wanted = size_t(std::min<int64_t>(int64_t(capacity), size_ - position_ + 1));
    size_t got = 0;
    while (got < wanted) {
        const ssize_t n = ::read(fd_, buffer + got, wanted - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw ReadError(msg::StreamRead);
        if (n == 0)
            break;
        got += size_t(n);
        if (position_ + int64_t(got) > size_)
            throwChanged(path_);
    }
    position_ += int64_t(got);
    if (got < wanted || wanted == 0) {
        // The end: the file must have kept its size and must not have been written to meanwhile.
        struct stat now {};
        if (position_ != size_ || ::fstat(fd_, &now) != 0 || now.st_size != size_ || !sameTime(now.st_mtim, modified_))
            throwChanged(path_);
    }
    return got;
}

void InputFile::checkUnchanged() const
{
    struct stat now {};
    if (fd_ < 0 || ::fstat(fd_, &now) != 0 || now.st_size != size_ || !sameTime(now.st_mtim, modified_))
        throwChanged(path_);
}

std::string InputFile::readAll()
{
    std::string bytes(size_t(size_ - position_), '\0');
    size_t got = 0;
    while (got < bytes.size()) {
        const size_t n = read(bytes.data() + got, bytes.size() - got);
        if (n == 0)
            break;
        got += n;
    }
    char extra;
    if (read(&extra, 1) != 0)  // checks the end: the size and the time are still as opened
        throwChanged(path_);
    return bytes;
}

std::string readFileBytes(const std::string& path) { return InputFile(path).readAll(); }

// ---- writing ----------------------------------------------------------------------------

namespace {

// Every temporary file being written, by folder and name, so that a process ending on a
// signal removes them. Creating and renaming one happen under the lock, so that no
// temporary file appears, and none is renamed, once abandonTemporaryFiles has run.
struct Temporaries {
    std::mutex mutex;
    std::vector<std::pair<int, std::string>> live;  // folder descriptor, name in it
};

Temporaries& temporaries()
{
    static Temporaries* all = new Temporaries;  // never destroyed: threads may still save at exit
    return *all;
}

void forget(int folder, const std::string& name)
{
    auto& live = temporaries().live;
    for (auto it = live.begin(); it != live.end(); ++it)
        if (it->first == folder && it->second == name) {
            live.erase(it);
            return;
        }
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// A temporary file in the target's folder, named short enough for any folder (the target's
// own name may already have the 255 bytes a name can have). Removed unless renamed.
class TemporaryFile {
public:
    TemporaryFile(int folder, const std::string& target) : folder_(folder)
    {
        thread_local std::mt19937_64 random{std::random_device{}()};
        static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
        std::lock_guard lock(temporaries().mutex);
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string name = ".photoadjust-";
            for (int k = 0; k < 8; ++k)
                name += letters[random() % (sizeof letters - 1)];
            const int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
            if (fd >= 0) {
                file_ = fd;
                name_ = std::move(name);
                temporaries().live.emplace_back(folder_, name_);
                return;
            }
            if (errno != EEXIST) {
                const int error = errno;
                if (error == ENOSPC || error == EDQUOT)
                    throw WriteError(msg::StreamWrite);
                throw FileCreateError(msg::cannotCreate(displayPath(target)));
            }
        }
        throw FileCreateError(msg::cannotCreate(displayPath(target)));
    }
    ~TemporaryFile()
    {
        if (file_ >= 0)
            ::close(file_);
        if (!name_.empty()) {
            std::lock_guard lock(temporaries().mutex);
            ::unlinkat(folder_, name_.c_str(), 0);
            forget(folder_, name_);
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    int fd() const { return file_; }
    // Closing can report a write that failed late (on NFS, for one).
    bool closeChecked()
    {
        const int fd = file_;
        file_ = -1;
        return ::close(fd) == 0;
    }
    // Puts the file in the target's place; returns the rename's errno, 0 on success.
    int renameTo(const std::string& targetName)
    {
        std::lock_guard lock(temporaries().mutex);
        if (::renameat(folder_, name_.c_str(), folder_, targetName.c_str()) != 0)
            return errno;
        forget(folder_, name_);
        name_.clear();
        return 0;
    }

private:
    int folder_;
    int file_ = -1;
    std::string name_;
};

// The file a symbolic link names, followed link by link as far as it goes (the last one may
// not exist yet); the path itself when it is no link.
std::string followLinks(const std::string& path)
{
    std::string current = path;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return current;
        std::vector<char> buffer(size_t(st.st_size > 0 ? st.st_size : 255) + 1);
        const ssize_t n = ::readlink(current.c_str(), buffer.data(), buffer.size());
        if (n < 0 || size_t(n) >= buffer.size())
            return current;  // changed under us: the rename then meets whatever is there
        const std::string target(buffer.data(), n);
        if (target.starts_with('/')) {
            current = target;
        } else {
            const size_t slash = current.rfind('/');
            current = slash == std::string::npos ? target : current.substr(0, slash + 1) + target;
        }
    }
    throw FileCreateError(msg::cannotCreate(displayPath(path)));
}

bool writeEverything(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

}  // namespace

void writeFileAtomically(const std::string& path, const std::string& bytes)
{
    const std::string cannotCreate = msg::cannotCreate(displayPath(path));
    if (path.empty() || path.ends_with('/'))
        throw FileCreateError(cannotCreate);
    const std::string target = followLinks(path);
    const size_t slash = target.rfind('/');
    const std::string folderPath = slash == std::string::npos ? std::string(".")
                                   : slash == 0               ? std::string("/")
                                                              : target.substr(0, slash);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);

    const Descriptor folder(::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0)
        throw FileCreateError(cannotCreate);
    struct stat existing {};
    const bool exists = ::fstatat(folder.get(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    // A folder or a device is never replaced by a file, nor a file its owner made read-only.
    if (exists && (!S_ISREG(existing.st_mode) || ::faccessat(folder.get(), name.c_str(), W_OK, AT_EACCESS) != 0))
        throw FileCreateError(cannotCreate);

    TemporaryFile temporary(folder.get(), path);
    if (exists) {
        // Best effort: only root may give the file to another owner.
        [[maybe_unused]] const int owned = ::fchown(temporary.fd(), existing.st_uid, existing.st_gid);
        ::fchmod(temporary.fd(), existing.st_mode & 07777);
    }
    // Every byte must be on the disk before the old file goes: a failed write, flush or close
    // (a full disk) leaves the old file as it was.
    if (!writeEverything(temporary.fd(), bytes.data(), bytes.size()) || ::fsync(temporary.fd()) != 0 ||
        !temporary.closeChecked())
        throw WriteError(msg::StreamWrite);
    if (const int error = temporary.renameTo(name)) {
        if (error == ENOSPC || error == EDQUOT || error == EIO)
            throw WriteError(msg::StreamWrite);
        throw FileCreateError(cannotCreate);
    }
    // The rename itself is on the disk only once the folder is. Some file systems cannot
    // flush a folder (EINVAL); nothing more can be done there.
    if (::fsync(folder.get()) != 0 && errno != EINVAL)
        throw WriteError(msg::StreamWrite);
}

void abandonTemporaryFiles()
{
    Temporaries& all = temporaries();
    all.mutex.lock();  // never unlocked: no save may start or finish from here on
    for (const auto& [folder, name] : all.live)
        ::unlinkat(folder, name.c_str(), 0);
    all.live.clear();
}

}  // namespace photo
