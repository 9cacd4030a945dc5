#pragma once

#include <functional>

// The root of every class of the layer; what a handler receives as its Sender.
class TObject {
 public:
  virtual ~TObject() = default;
};

// A handler of a control's event, such as a button's click; Sender is the control.
using TNotifyEvent = std::function<void(TObject* Sender)>;
