#include "Application.h"
#include "InOutError.h"
#include "InterruptDeferral.h"
#include "StandardOptions.h"
#include "Unit1.h"

int main(int argc, char** argv) {
  if (const std::optional<int> status = AnswerStandardOptions(argc, argv)) {
    return *status;
  }
  PrepareProcessForSaving();
  Application->Initialize();
  Application->SetTitle("Ostrel's Quillbrand");
  Application->OnExceptionText = [](const std::exception& E) { return ErrorBoxText(E.what()); };
  Application->CreateForm(Form1);
  Application->Run();
  return 0;
}
