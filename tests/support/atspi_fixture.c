/* A window for scripts/atspi-walk's own test: two tab pages, built with libui's interface
 * (PanelPlatform::ui). The first holds a labelled entry and a button; the second an entry named
 * by hand, or, with --unnamed, one without any name, which a screen reader cannot name. The
 * program runs until it is ended (the walker sends SIGTERM). */
#include <panel-platform/ui/ui.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
  int unnamed = argc > 1 && strcmp(argv[1], "--unnamed") == 0;
  uiInitOptions options;
  memset(&options, 0, sizeof options);
  const char* err = uiInit(&options);
  if (err != NULL) {
    fprintf(stderr, "atspi_fixture: %s\n", err);
    uiFreeInitError(err);
    return 1;
  }
  uiWindow* w = uiNewWindow("AT-SPI fixture", 320, 200, 0);
  uiTab* tab = uiNewTab();
  uiControlSetAccessibleName(uiControl(tab), "Pages");

  uiBox* first = uiNewVerticalBox();
  uiLabel* label = uiNewLabel("Host name:");
  uiEntry* host = uiNewEntry();
  uiBoxAppend(first, uiControl(label), 0);
  uiBoxAppend(first, uiControl(host), 0);
  uiLabelSetFor(label, uiControl(host));
  uiBoxAppend(first, uiControl(uiNewButton("Apply")), 0);
  uiTabAppend(tab, "First", uiControl(first));

  uiBox* second = uiNewVerticalBox();
  uiEntry* port = uiNewEntry();
  if (!unnamed) uiControlSetAccessibleName(uiControl(port), "Port");
  uiBoxAppend(second, uiControl(port), 0);
  uiTabAppend(tab, "Second", uiControl(second));

  uiWindowSetChild(w, uiControl(tab));
  uiControlShow(uiControl(w));
  uiMain();
  return 0;
}
