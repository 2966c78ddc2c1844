// Component term.
namespace trel::term {}
