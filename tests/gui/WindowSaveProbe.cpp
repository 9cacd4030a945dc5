#include <cstdio>
#include <string>
#include <tuple>

#include "Application.h"
#include "BreedLoader.h"
#include "InOutError.h"
#include "MarkerSearch.h"
#include "QtInternals.h"
#include "Unit1.h"

// Loads file 1 and file 2 (its arguments) and ends with the window's own conversion and save,
// as a click on "Load File 2" does, for tests that stop, kill or fail the window during its
// save. Writes what the error box would say, the status line and whether "Load File 1" is
// enabled, a line each, to standard output. Exits 0 when file 2 was saved, 2 when the save
// raised.
int main(int argc, char** argv) {
  if (argc != 3) {
    return 64;
  }
  Application->Initialize();
  Application->CreateForm(Form1);
  int status = 0;
  try {
    LoadBreedFile(argv[1], ConverterState.Store1, nullptr);
    std::tie(ConverterState.Start1, ConverterState.End1) =
        LocateRegion(ConverterState, ConverterState.Store1);
    Form1->OpenDialog2.SetFileName(argv[2]);
    LoadBreedFile(argv[2], ConverterState.Store2, nullptr);
    std::tie(ConverterState.Start2, ConverterState.End2) =
        LocateRegion(ConverterState, ConverterState.Store2);
    ConvertAndSave();
    status = Form1->Label8.Caption() == "Progress: File saved. Please open Petz." ? 0 : 1;
  } catch (const EInOutError& error) {
    std::printf("error box: %s\n", ErrorBoxText(error.what()).c_str());
    status = 2;
  }
  std::printf("status: %s\nLoad File 1: %s\n", Form1->Label8.Caption().c_str(),
              Form1->Button1.Enabled() ? "enabled" : "disabled");
  EndApplication();
  return status;
}
