// Component style.
namespace trel::style {}
