// Component tui.
namespace trel::tui {}
