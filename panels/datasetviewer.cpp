/*
 * Builds an empty dock with a blank contents widget, named, sized and titled as a designer form
 * would set it.
 */
#include "panels/datasetviewer.h"

DataSetViewer::DataSetViewer(QWidget *parent)
    : QDockWidget(parent)
{
    setObjectName(QStringLiteral("DataSetViewer"));
    resize(400, 300);
    auto *contents = new QWidget(this);
    contents->setObjectName(QStringLiteral("dockWidgetContents"));
    setWidget(contents);
    setWindowTitle(QStringLiteral("DockWidget"));
}
