#include "Application.h"
#include "InterruptDeferral.h"
#include "Unit1.h"

int main() {
  PrepareProcessForSaving();
  Application->Initialize();
  Application->SetTitle("Ostrel's Quillbrand");
  Application->CreateForm(Form1);
  Application->Run();
  return 0;
}
