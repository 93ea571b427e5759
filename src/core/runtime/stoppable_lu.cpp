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

// The cache blocks Eigen's product plans for a dst of rows x cols with
// `depth` terms per entry (as its scaleAndAddTo does: one thread, blocking
// over the last level too).
using ProductBlocking = Eigen::internal::gemm_blocking_space<Eigen::ColMajor, double, double, Eigen::Dynamic,
                                                             Eigen::Dynamic, Eigen::Dynamic, 1, false>;
constexpr Eigen::Index kColumnGroup = Eigen::internal::gebp_traits<double, double>::nr;
// Multiply-adds of a piece of the trailing update between two polls: its
// pieces repack only their own columns, so they can be short (a few tens of
// milliseconds).
constexpr std::size_t kUpdateMultiplyAdds = std::size_t{1} << 28;

// Whether a product whose columns go in pieces of `width` (the last piece
// taking the rest, from `width` to 2 width - 1 columns) gives every entry the
// bits of the whole product. An entry's sum runs over the depth in the
// product's depth blocks (kc), its row's kernel follows the row blocks (mc),
// and its column's kernel the groups of nr columns counted from the start of
// its column block (nc), all groups full but the last columns of the
// product. With the same kc and mc, pieces that start at whole groups, and
// column blocks that start at whole groups in the whole product and in
// every piece (one block, or blocks a multiple of nr wide), each column keeps
// its group and each entry the same kernel sums over the same packed values.
bool pieces_keep_product(Eigen::Index rows, Eigen::Index cols, Eigen::Index depth, Eigen::Index width) {
    if (width % kColumnGroup != 0 || width < 2 * kColumnGroup || cols < 2 * width) return false;
    const auto groups_whole = [](const ProductBlocking& b, Eigen::Index w) {
        return b.nc() >= w || b.nc() % kColumnGroup == 0;
    };
    const ProductBlocking whole(rows, cols, depth, 1, true);
    if (!groups_whole(whole, cols)) return false;
    const Eigen::Index last = width + cols % width;
    for (const Eigen::Index w : {width, last}) {
        const ProductBlocking piece(rows, w, depth, 1, true);
        if (piece.kc() != whole.kc() || piece.mc() != whole.mc() || !groups_whole(piece, w)) return false;
    }
    return true;
}

// A22 -= A21 A12 of the panel at column k (bs columns wide) of the lu matrix
// (size x size, column-major from `lu`), as Eigen's blocked LU computes it;
// in pieces of columns with `stop` asked between them when the product is
// large and its pieces keep its bits (pieces_keep_product).
void update_trailing(MatrixTypeRef& lu, Eigen::Index k, Eigen::Index bs, const StopRequest& stop) {
    const Eigen::Index size = lu.rows();
    const Eigen::Index trows = size - k - bs;
    const Eigen::Index tsize = size - k - bs;
    BlockType A21 = lu.block(k + bs, k, trows, bs);
    const std::size_t per_column = static_cast<std::size_t>(trows) * static_cast<std::size_t>(bs);
    const auto width = static_cast<Eigen::Index>(rows_between_polls(per_column, kUpdateMultiplyAdds)) /
                       kColumnGroup * kColumnGroup;
    if (stop.requested == nullptr || !pieces_keep_product(trows, tsize, bs, width)) {
        BlockType A12 = lu.block(k, k + bs, bs, tsize);
        BlockType A22 = lu.block(k + bs, k + bs, trows, tsize);
        A22.noalias() -= A21 * A12;
        return;
    }
    for (Eigen::Index c0 = 0; c0 < tsize;) {
        const Eigen::Index w = tsize - c0 < 2 * width ? tsize - c0 : width;
        if (c0 > 0) poll_stop(stop);
        BlockType A12 = lu.block(k, k + bs + c0, bs, w);
        BlockType A22 = lu.block(k + bs, k + bs + c0, trows, w);
        A22.noalias() -= A21 * A12;
        c0 += w;
    }
}

// The outer level of Impl::blocked_lu on the whole matrix (its default
// largest block of 256), with `stop` asked before each panel and within the
// update of large trailing matrices; the panels themselves go to
// Impl::blocked_lu as there. Returns the number of row interchanges.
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
            update_trailing(lu, k, bs, stop);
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
