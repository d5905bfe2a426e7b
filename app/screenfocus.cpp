#include "app/screenfocus.h"

#include <QApplication>
#include <QDockWidget>
#include <QScrollArea>

#include <algorithm>

namespace {

// Marks that stand just outside a control show too.
constexpr int FocusMarkRoom = 3;

bool takesTab(const QWidget *w)
{
    return (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && w->isEnabled() && !w->focusProxy();
}

// The child of `window` that holds `w`.
QWidget *partOf(QWidget *w, const QWidget *window)
{
    while (w->parentWidget() && w->parentWidget() != window)
        w = w->parentWidget();
    return w;
}

struct Placed {
    QWidget *widget;
    QRect rect; // in the window's coordinates
};

// Rows from the top, each left to right: a row is what starts above the
// middle of the row's first (topmost) item, so controls of one line that
// differ by a few pixels in height stay on it.
void readingOrder(QList<Placed> *items)
{
    std::stable_sort(items->begin(), items->end(),
                     [](const Placed &a, const Placed &b) { return a.rect.top() < b.rect.top(); });
    QList<Placed> ordered;
    int i = 0;
    while (i < items->size()) {
        const int rowEnd = items->at(i).rect.center().y();
        int j = i + 1;
        while (j < items->size() && items->at(j).rect.top() <= rowEnd)
            ++j;
        QList<Placed> row = items->mid(i, j - i);
        std::stable_sort(row.begin(), row.end(),
                         [](const Placed &a, const Placed &b) { return a.rect.left() < b.rect.left(); });
        ordered << row;
        i = j;
    }
    *items = ordered;
}

} // namespace

bool ScreenFocus::isSeen(const QWidget *w)
{
    if (!w || !w->isVisible())
        return false;
    for (const QWidget *p = w; p && !p->isWindow(); p = p->parentWidget()) {
        const auto *dock = qobject_cast<const QDockWidget *>(p);
        if (dock && !dock->isFloating() && dock->visibleRegion().isEmpty())
            return false;
    }
    return true;
}

QList<QWidget *> ScreenFocus::tabOrder(QWidget *window)
{
    QList<QWidget *> parts;
    QHash<QWidget *, QList<Placed>> byPart;
    // Qt's chain holds every widget of the window once.
    for (QWidget *w = window->nextInFocusChain(); w && w != window; w = w->nextInFocusChain()) {
        if (w->window() != window || !takesTab(w) || !isSeen(w))
            continue;
        QWidget *part = partOf(w, window);
        if (!byPart.contains(part))
            parts << part;
        byPart[part] << Placed{w, QRect(w->mapTo(window, QPoint(0, 0)), w->size())};
    }
    QList<Placed> placedParts;
    for (QWidget *part : qAsConst(parts))
        placedParts << Placed{part, part->geometry()};
    readingOrder(&placedParts);

    QList<QWidget *> order;
    for (const Placed &part : qAsConst(placedParts)) {
        QList<Placed> controls = byPart.value(part.widget);
        readingOrder(&controls);
        for (const Placed &c : qAsConst(controls))
            order << c.widget;
    }
    return order;
}

bool ScreenFocus::moveFocus(QWidget *window, bool next)
{
    const QList<QWidget *> order = tabOrder(window);
    if (order.isEmpty())
        return false;
    QWidget *current = QApplication::focusWidget();
    // A control inside one that takes Tab (a selector's own editor) counts
    // as that one.
    int at = -1;
    for (QWidget *w = current; w && at < 0 && w != window; w = w->parentWidget())
        at = order.indexOf(w);
    const int n = order.size();
    const int to = at < 0 ? (next ? 0 : n - 1) : (at + (next ? 1 : n - 1)) % n;
    QWidget *target = order.at(to);
    target->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    showWhole(target);
    return true;
}

void ScreenFocus::showWhole(QWidget *w)
{
    for (QWidget *p = w ? w->parentWidget() : nullptr; p && !p->isWindow(); p = p->parentWidget()) {
        if (auto *area = qobject_cast<QScrollArea *>(p)) {
            if (area->widget() && area->widget()->isAncestorOf(w))
                area->ensureWidgetVisible(w, FocusMarkRoom, FocusMarkRoom);
        }
    }
}
