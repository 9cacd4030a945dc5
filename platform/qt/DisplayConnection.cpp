#include "DisplayConnection.h"

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

struct THeldMessage {
  QtMsgType type;
  QByteArray category;
  QString text;
};

std::vector<THeldMessage> heldMessages;
QtMessageHandler outerHandler = nullptr;

void ReplayHeldMessages() {
  for (const THeldMessage& message : heldMessages) {
    const QMessageLogContext context(nullptr, 0, nullptr, message.category.constData());
    outerHandler(message.type, context, message.text);
  }
  heldMessages.clear();
}

// Without a display the toolkit prints several lines about its plugins and aborts with a core
// dump; what it says while it connects is held back, and that failure becomes one plain line.
void HoldMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtFatalMsg && text.contains(QStringLiteral("platform plugin"))) {
    std::fputs(
        "quillbrand: no display could be opened (quillbrand-convert converts breed files "
        "without one)\n",
        stderr);
    std::fflush(stderr);
    std::_Exit(1);
  }
  if (type == QtFatalMsg) {
    ReplayHeldMessages();
    outerHandler(type, context, text);
    return;
  }
  heldMessages.push_back({type, QByteArray(context.category), text});
}

}  // namespace

std::unique_ptr<QApplication> OpenDisplay(int& argc, char** argv) {
  outerHandler = qInstallMessageHandler(HoldMessage);
  auto application = std::make_unique<QApplication>(argc, argv);
  qInstallMessageHandler(outerHandler);
  ReplayHeldMessages();
  return application;
}
