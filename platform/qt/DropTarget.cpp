#include "DropTarget.h"

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QPointer>
#include <QUrl>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "ApplicationImpl.h"
#include "ControlImpl.h"
#include "FileNames.h"

namespace {

// Drops accepted whose handler has not run yet.
int dropsPending = 0;

// The full path of the one local file, not a folder, that data holds, in the system's bytes;
// empty for anything else.
std::string DroppedFile(const QMimeData* data) {
  if (!data || !data->hasUrls()) {
    return {};
  }
  // The list is read as it came: Qt's own reading of it takes the bytes for UTF-8 and would put
  // U+FFFD in place of a byte that a source sent unescaped.
  const QList<QUrl> urls = data->urls();
  const std::optional<std::string> name = data->hasFormat("text/uri-list")
                                              ? LocalFileNameOfUriList(data->data("text/uri-list"))
                                          : urls.size() == 1 ? LocalFileName(urls.front())
                                                             : std::nullopt;
  if (!name) {
    return {};
  }
  // Kept as the system resolves it: cleaning "a/link/../b" to "a/b" would name another file
  // whenever the link leads elsewhere.
  std::error_code error;
  const std::filesystem::path path = std::filesystem::absolute(*name, error);
  // A file that is gone by now is taken as the open dialog takes a typed name: the load says so.
  if (error || std::filesystem::is_directory(path, error)) {
    return {};
  }
  return path.string();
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
        const std::string path = Answer(*static_cast<QDropEvent*>(event));
        if (!path.empty()) {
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
  std::string Answer(QDropEvent& event) const {
    const std::string path = Takes() ? DroppedFile(event.mimeData()) : std::string();
    const Qt::DropAction action = HarmlessAction(event.possibleActions());
    if (path.empty() || action == Qt::IgnoreAction) {
      event.setDropAction(Qt::IgnoreAction);
      event.ignore();
      return {};
    }
    event.setDropAction(action);
    event.accept();
    return path;
  }

  // The handler runs once the drop is over, so the source does not wait for its dialogs.
  void Deliver(const std::string& path) {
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
          RunHandler([this, &path](TObject* sender) { button_.OnDropFile(sender, path); },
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
