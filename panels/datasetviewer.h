#ifndef DATASETVIEWER_H
#define DATASETVIEWER_H

#include <QDockWidget>

// An empty dock, kept for a data-set view that nothing opens yet.
class DataSetViewer : public QDockWidget
{
    Q_OBJECT

public:
    explicit DataSetViewer(QWidget *parent = nullptr);
};

#endif // DATASETVIEWER_H
