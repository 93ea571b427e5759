#include "core/runtime/stoppable_lu.hpp"

#include <algorithm>
#include <utility>

#include "core/runtime/dense_blocking.hpp"
#include "core/runtime/fault.hpp"

namespace kestrane::core {

namespace {

// The instance PartialPivLU<MatrixXd> factors with (column-major doubles,
// int transpositions, sizes known at run time only).
using Impl = Eigen::internal::partial_lu_impl<double, Eigen::ColMajor, int, Eigen::Dynamic>;
using BlockType = Impl::BlockType;
using MatrixTypeRef = Impl::MatrixTypeRef;

// The outer level of Impl::blocked_lu on the whole matrix (its default
// largest block of 256), with `stop` asked before each panel; the panels
// themselves go to Impl::blocked_lu as there. Returns the number of row
// interchanges.
int factor_in_place(Eigen::Index size, double* data, int* transpositions, const StopRequest& stop) {
    const Eigen::Index rows = size;
    const Eigen::Index cols = size;
    int nb_transpositions = 0;
    if (size <= Impl::UnBlockedBound) {
        MatrixTypeRef lu = Impl::MatrixType::Map(data, rows, cols, Eigen::OuterStride<>(rows));
        poll_stop(stop);
        Impl::unblocked_lu(lu, transpositions, nb_transpositions);
        return nb_transpositions;
    }
    MatrixTypeRef lu = Impl::MatrixType::Map(data, rows, cols, Eigen::OuterStride<>(rows));
    const Eigen::Index max_block = 256;
    Eigen::Index block = size / 8;
    block = (block / 16) * 16;
    block = std::min(std::max(block, Eigen::Index(8)), max_block);
    for (Eigen::Index k = 0; k < size; k += block) {
        poll_stop(stop);
        const Eigen::Index bs = std::min(size - k, block);
        const Eigen::Index trows = rows - k - bs;
        const Eigen::Index tsize = size - k - bs;
        BlockType A_0 = lu.block(0, 0, rows, k);
        BlockType A_2 = lu.block(0, k + bs, rows, tsize);
        BlockType A11 = lu.block(k, k, bs, bs);
        BlockType A12 = lu.block(k, k + bs, bs, tsize);
        BlockType A21 = lu.block(k + bs, k, trows, bs);
        BlockType A22 = lu.block(k + bs, k + bs, trows, tsize);
        int in_panel = 0;
        Impl::blocked_lu(trows + bs, bs, &lu.coeffRef(k, k), rows, transpositions + k, in_panel, 16);
        nb_transpositions += in_panel;
        for (Eigen::Index i = k; i < k + bs; ++i) {
            const Eigen::Index piv = (transpositions[i] += static_cast<int>(k));
            A_0.row(i).swap(A_0.row(piv));
        }
        if (trows) {
            for (Eigen::Index i = k; i < k + bs; ++i) A_2.row(i).swap(A_2.row(transpositions[i]));
            A11.triangularView<Eigen::UnitLower>().solveInPlace(A12);
            A22.noalias() -= A21 * A12;
        }
    }
    return nb_transpositions;
}

}  // namespace

StoppableLu::StoppableLu(Eigen::MatrixXd&& matrix, const StopRequest& stop) {
    require(matrix.rows() == matrix.cols(), "LU factorisation: the matrix is not square");
    hold_dense_blocking();
    m_lu = std::move(matrix);
    matrix = Eigen::MatrixXd();
    // As PartialPivLU::compute: the 1-norm of the matrix for the condition
    // estimate, then the factors in place.
    if (m_lu.cols() > 0)
        m_l1_norm = m_lu.cwiseAbs().colwise().sum().maxCoeff();
    else
        m_l1_norm = 0.0;
    const Eigen::Index size = m_lu.rows();
    m_rowsTranspositions.resize(size);
    int nb_transpositions = 0;
    if (size > 0) nb_transpositions = factor_in_place(size, m_lu.data(), m_rowsTranspositions.indices().data(), stop);
    m_det_p = (nb_transpositions % 2) ? -1 : 1;
    m_p = m_rowsTranspositions;
    m_isInitialized = true;
}

Eigen::MatrixXd StoppableLu::release_storage() {
    Eigen::MatrixXd storage = std::move(m_lu);
    m_lu = Eigen::MatrixXd();
    m_isInitialized = false;
    return storage;
}

StoppableLu stoppable_lu(const Eigen::Ref<const Eigen::MatrixXd>& matrix, const StopRequest& stop) {
    return StoppableLu(Eigen::MatrixXd(matrix), stop);
}

}  // namespace kestrane::core
