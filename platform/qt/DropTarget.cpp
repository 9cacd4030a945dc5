#include "DropTarget.h"

#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QPointer>
#include <QUrl>

#include "ApplicationImpl.h"
#include "ControlImpl.h"

namespace {

// Drops accepted whose handler has not run yet.
int dropsPending = 0;

// The full path of the one local file, not a folder, that data holds; empty for anything else.
QString DroppedFile(const QMimeData* data) {
  if (!data || !data->hasUrls()) {
    return {};
  }
  const QList<QUrl> urls = data->urls();
  if (urls.size() != 1 || !urls.front().isLocalFile() || !urls.front().host().isEmpty()) {
    return {};
  }
  const QString path = urls.front().toLocalFile();
  // A URL may carry a NUL ("%00"), which no file name holds: the part before it would name
  // another file, which the load would read and the save overwrite.
  if (path.isEmpty() || path.contains(QChar(u'\0'))) {
    return {};
  }
  // A file that is gone by now is taken as the open dialog takes a typed name: the load says so.
  if (QFileInfo(path).isDir()) {
    return {};
  }
  // Kept as the system resolves it: cleaning "a/link/../b" to "a/b" would name another file
  // whenever the link leads elsewhere.
  return QDir::toNativeSeparators(QDir::current().absoluteFilePath(path));
}

// A copy, or a link where the source offers no copy; never a move, after which the source would
// delete its file.
Qt::DropAction HarmlessAction(Qt::DropActions possible) {
  if (possible.testFlag(Qt::CopyAction)) {
    return Qt::CopyAction;
  }
  return possible.testFlag(Qt::LinkAction) ? Qt::LinkAction : Qt::IgnoreAction;
}

class TFileDropFilter : public QObject {
 public:
  TFileDropFilter(QWidget& widget, TButton& button)
      : QObject(&widget), widget_(widget), button_(button) {
    widget.setAcceptDrops(true);
    widget.installEventFilter(this);
  }
  ~TFileDropFilter() override {
    if (pending_) {
      --dropsPending;
    }
  }
  TFileDropFilter(const TFileDropFilter&) = delete;
  TFileDropFilter& operator=(const TFileDropFilter&) = delete;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    switch (event->type()) {
      case QEvent::DragEnter:
      case QEvent::DragMove:
        Answer(*static_cast<QDropEvent*>(event));
        return true;
      case QEvent::Drop: {
        const QString path = Answer(*static_cast<QDropEvent*>(event));
        if (!path.isEmpty()) {
          Deliver(path);
        }
        return true;
      }
      default:
        return false;
    }
  }

 private:
  bool Takes() const {
    return button_.OnDropFile && widget_.isEnabled() && widget_.isVisible() && dropsPending == 0 &&
           ApplicationState().handlersRunning == 0 && !QApplication::activeModalWidget();
  }

  // Accepts the drag when the button takes its file, else refuses it; gives the file taken.
  QString Answer(QDropEvent& event) const {
    const QString path = Takes() ? DroppedFile(event.mimeData()) : QString();
    const Qt::DropAction action = HarmlessAction(event.possibleActions());
    if (path.isEmpty() || action == Qt::IgnoreAction) {
      event.setDropAction(Qt::IgnoreAction);
      event.ignore();
      return {};
    }
    event.setDropAction(action);
    event.accept();
    return path;
  }

  // The handler runs once the drop is over, so the source does not wait for its dialogs.
  void Deliver(const QString& path) {
    pending_ = true;
    ++dropsPending;
    QMetaObject::invokeMethod(
        this,
        [this, path] {
          pending_ = false;
          --dropsPending;
          if (!Takes()) {
            return;
          }
          widget_.window()->raise();
          widget_.window()->activateWindow();
          const std::string fileName = Utf8(path);
          RunHandler([this, &fileName](TObject* sender) { button_.OnDropFile(sender, fileName); },
                     &button_);
        },
        Qt::QueuedConnection);
  }

  QWidget& widget_;
  TButton& button_;
  bool pending_ = false;
};

}  // namespace

void AcceptFileDrops(QWidget& widget, TButton& button) {
  new TFileDropFilter(widget, button);
}
