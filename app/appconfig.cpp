#include "app/appconfig.h"

#include "platform/diagnostics.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

const char *const AppConfig::fileName = "vintrel_config.xml";

namespace {

// Something under the file's name that is not a regular file (a pipe, a
// device, a folder): opening it could block for ever, and it is not ours to
// replace.
bool isSpecialFile(const QString &name)
{
    const QFileInfo info(name);
    return (info.exists() || info.isSymLink()) && !info.isFile();
}

// The preferences are the root element's attributes: what precedes the root
// and its start tag fit in far less. A file whose root does not start within
// this is not read further.
constexpr qint64 MaxRootTagBytes = 1024 * 1024;
constexpr qint64 ReadPiece = 64 * 1024;

bool attributeIsOne(const QXmlStreamAttributes &attributes, const QString &name)
{
    return attributes.hasAttribute(name) && attributes.value(name) == QLatin1String("1");
}

} // namespace

AppConfig::AppConfig(QWidget *parent)
    : QDialog(parent)
    , ownProp(std::make_unique<AppProperties>())
    , appProp(ownProp.get())
{
}

AppConfig::~AppConfig() = default;

bool AppConfig::saveConfig()
{
    // Written beside and renamed over the old file, so a crash or a full disk
    // mid-write leaves the previous preferences whole.
    if (isSpecialFile(QString::fromLatin1(fileName))) {
        qCWarning(lcApp).noquote() << "ERROR/APPCONFIG: saveConfig() cannot write" << fileName
                                     << ": it is not a regular file";
        return false;
    }
    QSaveFile file(QString::fromLatin1(fileName));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        qCWarning(lcApp).noquote() << "ERROR/APPCONFIG: saveConfig() cannot write" << fileName << ":"
                                     << file.errorString();
        return false;
    }
    QXmlStreamWriter xml(&file);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeComment(QStringLiteral("Vintrel configuration"));
    xml.writeEmptyElement(QStringLiteral("Vintrel_Config"));
    xml.writeAttribute(QStringLiteral("Record_Absolute_Time"), appProp->recordAbsoluteTime ? "1" : "0");
    xml.writeAttribute(QStringLiteral("Show_Exit_Warning"), appProp->suppressExitWarning ? "1" : "0");
    xml.writeAttribute(QStringLiteral("Backup_Directory"), appProp->backupDirectory.absolutePath());
    xml.writeAttribute(QStringLiteral("Backup_Interval"), QString::number(appProp->backupInterval));
    xml.writeEndDocument();
    // Flushed first: a commit does not notice a write that fails while it
    // closes the file.
    if (xml.hasError() || !file.flush() || !file.commit()) {
        qCWarning(lcApp).noquote() << "ERROR/APPCONFIG: saveConfig() cannot write" << fileName << ":"
                                     << file.errorString();
        return false;
    }
    return true;
}

void AppConfig::loadConfig()
{
    if (isSpecialFile(QString::fromLatin1(fileName))) {
        qCWarning(lcApp).noquote() << "ERROR/APPCONFIG: loadConfig()" << fileName
                                     << "is not a regular file; the defaults are used";
        emit loadPref(appProp);
        return;
    }
    QFile file(QString::fromLatin1(fileName));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        // Only a first run writes the defaults. A file that is there but
        // cannot be read now (no read permission, locked by another program)
        // still holds the user's preferences: replacing it would lose them.
        if (QFileInfo::exists(QString::fromLatin1(fileName))) {
            qCWarning(lcApp).noquote() << "ERROR/APPCONFIG: loadConfig() cannot read" << fileName << ":"
                                         << file.errorString() << "; the defaults are used";
        } else {
            saveConfig();
        }
        // The pane starts unchecked; without this it would show the exit
        // warning as off while it is on.
        emit loadPref(appProp);
        return;
    }
    // Fed in pieces up to the root's start tag and no further: a file of many
    // megabytes after it (or a start tag that long) would otherwise hold the
    // window and the meter while it is read.
    QXmlStreamReader xml;
    qint64 fed = 0;
    bool rootFound = false;
    while (!rootFound) {
        if (xml.readNext() == QXmlStreamReader::StartElement) {
            rootFound = true;
            break;
        }
        if (xml.error() != QXmlStreamReader::PrematureEndOfDocumentError) {
            if (xml.hasError() || xml.atEnd())
                break;
            continue;
        }
        if (file.atEnd())
            break;
        if (fed >= MaxRootTagBytes) {
            qCWarning(lcApp).noquote() << "ERROR/APPCONFIG: loadConfig()" << fileName << ": no root element within"
                                         << "its first" << MaxRootTagBytes << "bytes; the defaults are used";
            emit loadPref(appProp);
            return;
        }
        const QByteArray piece = file.read(qMin(ReadPiece, MaxRootTagBytes - fed));
        if (piece.isEmpty()) {
            qCWarning(lcApp).noquote() << "ERROR/APPCONFIG: loadConfig() cannot read" << fileName << ":"
                                         << file.errorString() << "; the defaults are used";
            emit loadPref(appProp);
            return;
        }
        fed += piece.size();
        xml.addData(piece);
    }
    if (rootFound && xml.name() != QLatin1String("Vintrel_Config")) {
        // Another root holds none of ours.
        qCWarning(lcApp).noquote() << "ERROR/APPCONFIG: loadConfig()" << fileName << "line" << xml.lineNumber()
                                     << ": the root element is" << xml.name().toString()
                                     << ", not Vintrel_Config; the defaults are used";
    } else if (rootFound) {
        // Elements inside the root (a hand-edited or foreign file) are not
        // read: they would otherwise reset every preference they do not name.
        const QXmlStreamAttributes attributes = xml.attributes();
        appProp->suppressExitWarning = attributeIsOne(attributes, QStringLiteral("Show_Exit_Warning"));
        appProp->recordAbsoluteTime = attributeIsOne(attributes, QStringLiteral("Record_Absolute_Time"));
        if (attributes.hasAttribute(QStringLiteral("Backup_Directory"))) {
            appProp->backupDirectory = QDir(
                QDir::toNativeSeparators(attributes.value(QStringLiteral("Backup_Directory")).toString()));
        }
        if (attributes.hasAttribute(QStringLiteral("Backup_Interval")))
            appProp->backupInterval = attributes.value(QStringLiteral("Backup_Interval")).toInt();
    } else if (xml.hasError()) {
        qCWarning(lcApp).noquote() << "ERROR/APPCONFIG: loadConfig()" << fileName << "line"
                                     << xml.lineNumber() << ":" << xml.errorString();
    }
    emit loadPref(appProp);
}

void AppConfig::onExit(bool checked)
{
    if (appProp->suppressExitWarning != checked) {
        appProp->suppressExitWarning = checked;
        saveConfig();
    }
    emit okToExit();
}

void AppConfig::onUpdatePref(AppProperties *appPref)
{
    if (appPref)
        appProp = appPref;
    saveConfig();
    emit updateMeterSettings(appProp);
}
