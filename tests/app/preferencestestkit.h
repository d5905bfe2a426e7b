#ifndef PREFERENCESTESTKIT_H
#define PREFERENCESTESTKIT_H

// The preferences file lives in the working folder: each test gets an empty
// one of its own and the old one back afterwards.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

class WorkingFolder
{
public:
    WorkingFolder()
        : m_previous(QDir::currentPath())
    {
        m_entered = m_dir.isValid() && QDir::setCurrent(m_dir.path());
    }
    ~WorkingFolder()
    {
        QDir::setCurrent(m_previous);
        // A test may have made it read-only.
        QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    WorkingFolder(const WorkingFolder &) = delete;
    WorkingFolder &operator=(const WorkingFolder &) = delete;

    bool entered() const { return m_entered; }
    QString path() const { return QDir(m_dir.path()).absolutePath(); }

private:
    QString m_previous;
    QTemporaryDir m_dir;
    bool m_entered = false;
};

#endif // PREFERENCESTESTKIT_H
