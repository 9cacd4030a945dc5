#include "DragAndDrop.h"

#include <QApplication>
#include <QDropEvent>
#include <QUrl>
#include <QWindow>

std::unique_ptr<QMimeData> FileData(const std::vector<std::string>& paths) {
  // A list of URLs as a file manager writes it, whatever the bytes of a name: each byte beyond
  // the plain ones percent-encoded (QUrl::fromLocalFile would first read the bytes as UTF-8).
  QByteArray list;
  for (const std::string& path : paths) {
    list += "file://" + QByteArray::fromStdString(path).toPercentEncoding("/") + "\r\n";
  }
  auto data = std::make_unique<QMimeData>();
  data->setData("text/uri-list", list);
  return data;
}

namespace {

class TUriListData : public QMimeData {
 public:
  explicit TUriListData(const QByteArray& list) : list_(list) {}

  QStringList formats() const override { return {"text/uri-list"}; }
  bool hasFormat(const QString& format) const override { return format == "text/uri-list"; }

 protected:
  QVariant retrieveData(const QString& format, QMetaType) const override {
    return format == "text/uri-list" ? QVariant(list_) : QVariant();
  }

 private:
  QByteArray list_;
};

}  // namespace

std::unique_ptr<QMimeData> UriListData(const QByteArray& list) {
  return std::make_unique<TUriListData>(list);
}

TDragSeen DragAndDrop(QWidget& widget, QPoint point, const QMimeData& data,
                      Qt::DropActions actions) {
  // The window's own handle finds the widget under the point and passes the events on, as it
  // does for the window system's.
  QWindow* window = widget.window()->windowHandle();
  const QPoint at = widget.mapTo(widget.window(), point);
  TDragSeen seen;
  QDragEnterEvent enter(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(window, &enter);
  seen.Entered = enter.isAccepted() && enter.dropAction() != Qt::IgnoreAction;
  QDragMoveEvent move(at + QPoint(1, 0), actions, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(window, &move);
  seen.Moved = move.isAccepted() && move.dropAction() != Qt::IgnoreAction;
  QDropEvent drop(at + QPoint(1, 0), actions, &data, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(window, &drop);
  seen.Dropped = drop.isAccepted() && drop.dropAction() != Qt::IgnoreAction;
  seen.Action = drop.isAccepted() ? drop.dropAction() : Qt::IgnoreAction;
  QApplication::processEvents();
  return seen;
}

TDragSeen DragAndDrop(QWidget& widget, const QMimeData& data, Qt::DropActions actions) {
  return DragAndDrop(widget, widget.rect().center(), data, actions);
}
