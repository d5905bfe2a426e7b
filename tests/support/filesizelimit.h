#ifndef FILESIZELIMIT_H
#define FILESIZELIMIT_H

// A full disk, as far as this process can tell: no file can grow past
// `bytes` while a FileSizeLimit exists (Linux; elsewhere the tests that
// need it skip). A write beyond it fails as it would on a full disk.

#include <QtGlobal>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/resource.h>

#define HAVE_FILE_SIZE_LIMIT 1

class FileSizeLimit
{
public:
    explicit FileSizeLimit(qint64 bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_old);
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit tight = m_old;
        tight.rlim_cur = rlim_t(bytes);
        setrlimit(RLIMIT_FSIZE, &tight);
    }
    ~FileSizeLimit() { lift(); }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

    // Space again.
    void lift()
    {
        if (m_lifted)
            return;
        m_lifted = true;
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_handler);
    }

private:
    struct rlimit m_old;
    void (*m_handler)(int) = nullptr;
    bool m_lifted = false;
};
#endif

#endif // FILESIZELIMIT_H
