// repanel_dorvo and deflect_flap: contour reshaping on point lists.
#include "python/results.hpp"
#include "python/signatures.hpp"

namespace kestrane::python {

PyObject* repanel_dorvo(const BoundArgs&) { return not_yet_available("repanel_dorvo"); }
PyObject* deflect_flap(const BoundArgs&) { return not_yet_available("deflect_flap"); }

}  // namespace kestrane::python
