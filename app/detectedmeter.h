#ifndef DETECTEDMETER_H
#define DETECTEDMETER_H

#include <QListWidgetItem>
#include <QString>

// One row of the meter list: a meter by connection kind, name and address.
// The row reads the name, a tab and the address; a list widget shows it as
// plain text, so a meter's name never becomes markup.
//
// The base's clone() makes a plain QListWidgetItem without these members, so
// a row is copied as a new DetectedMeter (the copy constructor).
class DetectedMeter : public QListWidgetItem
{
public:
    DetectedMeter(int commProtocol, const QString &meterName, const QString &commAddr);
    DetectedMeter(const DetectedMeter &other);
    DetectedMeter &operator=(const DetectedMeter &) = delete;

    int commProtocol = 0;
    QString meterName;
    QString commAddr;
};

#endif // DETECTEDMETER_H
