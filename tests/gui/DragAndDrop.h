#pragma once

#include <QMimeData>
#include <QPoint>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

// What a drag told its source: whether the window took it while it moved (else the no-drop
// cursor showed) and at the drop, and with which action.
struct TDragSeen {
  bool Entered = false;
  bool Moved = false;
  bool Dropped = false;
  Qt::DropAction Action = Qt::IgnoreAction;
};

// Data as a file manager drags it: the URLs of local paths, given absolute in the system's bytes.
std::unique_ptr<QMimeData> FileData(const std::vector<std::string>& paths);

// Data as the window system delivers a file manager's drag: a text/uri-list, its bytes as they
// came (QMimeData::setData would read them as URLs, and take them for UTF-8, at once).
std::unique_ptr<QMimeData> UriListData(const QByteArray& list);

// Drags data over the window of widget to point, a point of widget, and drops it there, as the
// window system delivers a drag to the window; then runs what the drop queued.
TDragSeen DragAndDrop(QWidget& widget, QPoint point, const QMimeData& data,
                      Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction);
// The same onto the middle of widget.
TDragSeen DragAndDrop(QWidget& widget, const QMimeData& data,
                      Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction);
