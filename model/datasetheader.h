#ifndef DATASETHEADER_H
#define DATASETHEADER_H

#include "model/protocolvalues.h"

#include <QMetaType>
#include <QString>

// One entry of a meter's data-set directory: a data set in flash memory or a
// file on the SD card. Every member is zero or empty until an entry is parsed.
class DataSetHeader
{
public:
    DataSetHeader();

    ProtocolValues::headerDataType headerType = ProtocolValues::FlashHeader;
    qint16 setNumber = 0;
    QString fileName;
    quint8 dataType = 0;          // 0 DC, 1 AC, 2 PH, 3 none
    qint16 pageNumber = 0;
    qint64 setSize = 0;           // records (flash) or bytes (SD file)
    quint16 trailerWord = 0;
    quint8 adcIndex = 0;
};

Q_DECLARE_METATYPE(DataSetHeader)

#endif // DATASETHEADER_H
