#include "SerialLineSettings.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <map>
#include <mutex>

namespace {

// What a pty discards and a UART keeps.
constexpr tcflag_t kKeptFlags = PARENB | CSIZE;

std::mutex &guard()
{
    static std::mutex mutex;
    return mutex;
}

std::map<dev_t, tcflag_t> &keptFlags()
{
    static std::map<dev_t, tcflag_t> flags;
    return flags;
}

// Unix98 pty slaves have the majors 136 to 143.
bool ptySlave(int fd, dev_t &device)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    const unsigned int kind = major(st.st_rdev);
    if (kind < 136 || kind > 143)
        return false;
    device = st.st_rdev;
    return true;
}

template <typename F>
F nextDefinition(const char *name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" int tcsetattr(int fd, int action, const struct termios *tio)
{
    using Real = int (*)(int, int, const struct termios *);
    static const Real real = nextDefinition<Real>("tcsetattr");
    dev_t device = 0;
    if (!tio || !ptySlave(fd, device))
        return real(fd, action, tio);
    // The pty gets what it can hold. Handed a parity it would refuse the
    // whole request (EINVAL when nothing asked for could be applied), where a
    // UART takes it.
    struct termios held = *tio;
    held.c_cflag = (held.c_cflag & ~kKeptFlags) | CS8;
    const int result = real(fd, action, &held);
    if (result == 0) {
        std::lock_guard<std::mutex> lock(guard());
        keptFlags()[device] = tio->c_cflag & kKeptFlags;
    }
    return result;
}

extern "C" int tcgetattr(int fd, struct termios *tio)
{
    using Real = int (*)(int, struct termios *);
    static const Real real = nextDefinition<Real>("tcgetattr");
    const int result = real(fd, tio);
    dev_t device = 0;
    if (result == 0 && ptySlave(fd, device)) {
        std::lock_guard<std::mutex> lock(guard());
        const auto kept = keptFlags().find(device);
        if (kept != keptFlags().end())
            tio->c_cflag = (tio->c_cflag & ~kKeptFlags) | kept->second;
    }
    return result;
}

namespace serialLineSettings {

bool active()
{
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0)
        return false;
    bool kept = false;
    if (::grantpt(master) == 0 && ::unlockpt(master) == 0) {
        const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
        if (slave >= 0) {
            struct termios tio {};
            // Through the program's own symbols, as the serial library calls them.
            if (::tcgetattr(slave, &tio) == 0) {
                tio.c_cflag |= PARENB;
                if (::tcsetattr(slave, TCSANOW, &tio) == 0 && ::tcgetattr(slave, &tio) == 0)
                    kept = (tio.c_cflag & PARENB) != 0;
            }
            ::close(slave);
        }
    }
    ::close(master);
    reset();
    return kept;
}

void reset()
{
    std::lock_guard<std::mutex> lock(guard());
    keptFlags().clear();
}

} // namespace serialLineSettings
