/*
 * Draws recorded or loaded signal series in a chart window and handles their saving, opening,
 * replay, printing and file details. FModel owns the samples, FPlottables holds two placeholders
 * followed by one object per series, and a single bundle object paints the series listed in
 * FSeriesToDraw. A file is read into a separate model and moved into FModel on success;
 * ApplySeriesAppearance must then run before SyncPlottables and RebuildChecklist, which take over
 * the colours it sets. Pending window messages are run in several places, so flags such as
 * FReading and FFillingChecklist keep nested calls from interfering.
 */
#include "UnitFormKeloFAGraph.h"

#include "UnitFormKeloOpenSigFile.h"

#include "Dialogs.h"
#include "UnitKeloCANDev.h"
#include "UnitKeloClLib.h"
#include "UnitKeloDialogs.h"
#include "UnitKeloInfoColumns.h"
#include "UnitKeloIni.h"
#include "UnitKeloMessages.h"
#include "UnitKeloSignalFiles.h"
#include "UnitKeloQ60Cl.h"
#include "UnitKeloQ60ComDev.h"
#include "UnitKeloQ60Windows.h"
#include "UnitFileNaming.h"
#include "UnitFormKeloAnaProcessWin.h"
#include "UnitNorvSystem.h"
#include "UnattendedRun.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPrintDialog>
#include <QPrinter>
#include <QProgressBar>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <qcustomplot.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace fs = std::filesystem;

// While this is empty, ActionShowPlayFAWinExecute returns without opening a replay window. The
// function may also return null; the caller then gives up its claim on the area's Graph pointer.
std::function<TGraphReplayTarget *(TFormKeloFAGraph *, TKeloFA *, const std::string &, bool)> CreateGraphReplayWindow;
// Addressed by position: 0 and 1 are the two captions of the X button, 2 is the title used in
// captions and printouts, 3 and 4 are the two captions of the Y button. LoadGraphTexts replaces
// entries for the whole program, so the graph windows share them.
std::string GraphTexts[5] = {"Sec.", "Idx.", "KELO signal graphics", "mV", "Dig."};
// One value for the whole program, not one per window: OpenSignalFile sets it from the file just
// read and ActionNewExecute puts it back to 0.
int CycleCountInFile = 0;

namespace {

// Red sits in the lowest byte, the reverse of the usual RGB order: 0x0000FF becomes (255, 0, 0),
// which is red. SeriesColour packs a pen colour back in the same order.
QColor ToQColor(uint32_t BGR)
{
    return QColor(int(BGR & 0xFF), int((BGR >> 8) & 0xFF), int((BGR >> 16) & 0xFF));
}

QString Q(const std::string &s)
{
    return QString::fromStdString(s);
}

// Handlers of waiting events run inside this call, so the user can press a button or close the
// window before it returns. Code after it must not rely on state that such a handler may have
// changed.
void ProcessMessages()
{
    QCoreApplication::processEvents();
}

constexpr uint32_t WindowColour = 0xDFDFDF;
constexpr int ChecklistItemHeight = 14;
// Two buttons of this width fill the label behind them exactly, since that label is made twice as
// wide; PlaceAxisDescriptions relies on the match.
constexpr int AxisDescButtonWidth = 40;

std::string FileNamePart(const std::string &Path)
{
    return fs::path(Path).filename().string();
}

// Takes the lowest byte alone, so a longer number has to be shifted by the caller: 0x1234 gives
// "34", and 0x1234 >> 8 gives "12".
std::string Hex2(unsigned v)
{
    char b[8];
    std::snprintf(b, sizeof b, "%02X", v & 0xFF);
    return b;
}

// Under the default floating point rounding mode a half goes to the even neighbour: 2.5 gives 2
// and 3.5 gives 4. std::lround, used elsewhere here, would give 3 and 4.
int RoundHalfEven(double v)
{
    return static_cast<int>(std::nearbyint(v));
}

} // namespace

// ---- The plottable ----------------------------------------------------------------------

// One series of the graph drawn from its stored values: a polyline through the
// min and max of each pixel column, every sample when zoomed in.
class TSignalPlottable : public QCPAbstractPlottable {
public:
    TSignalPlottable(QCPAxis *Key, QCPAxis *Value) : QCPAbstractPlottable(Key, Value) {}

    // Borrowed from a series of FModel. When the model's series are cleared or replaced,
    // SyncPlottables has to run before anything draws or reads through this pointer again.
    const TSignalSeriesData *Data = nullptr;
    TSeriesDrawStyle Style = TSeriesDrawStyle::Line;
    int PointerStyle = 0;
    bool Marks = false;

    // Turns the click into a sample index and measures the vertical pixel distance to the band
    // between the lowest and highest value around that sample. Inside the band the answer is 0; -1
    // means no hit, as for a click left of sample 0 or right of the last one.
    double selectTest(const QPointF &Pos, bool OnlySelectable, QVariant *) const override
    {
        if ((OnlySelectable && mSelectable == QCP::stNone) || !Data || Data->Count() == 0 || !mKeyAxis ||
            !mValueAxis)
            return -1;
        const double key = mKeyAxis->pixelToCoord(Pos.x());
        const long i = std::lround(key);
        if (i < 0 || static_cast<size_t>(i) >= Data->Count())
            return -1;
        int mn = 0, mx = 0;
        // Samples per pixel column, but at least 1. With 10000 samples over 500 pixels this is 20,
        // so a click on sample 3000 is compared with samples 2980 to 3020, which is about what the
        // user sees under the pointer.
        const double per = std::max(1.0, std::fabs(mKeyAxis->range().size() / std::max(1, mKeyAxis->axisRect()->width())));
        Data->MinMax(static_cast<size_t>(std::max(0L, i - long(per))), static_cast<size_t>(i + long(per) + 1), mn, mx);
        const double y1 = mValueAxis->coordToPixel(mn), y2 = mValueAxis->coordToPixel(mx);
        // Pixel rows grow downwards, so the larger value normally has the smaller pixel
        // coordinate; sorting the two makes the test independent of the axis direction.
        const double lo = std::min(y1, y2), hi = std::max(y1, y2);
        if (Pos.y() >= lo && Pos.y() <= hi)
            return 0;
        return std::min(std::fabs(Pos.y() - lo), std::fabs(Pos.y() - hi));
    }

    QCPRange getKeyRange(bool &Found, QCP::SignDomain) const override
    {
        // Keys are sample indices, so a series of 40000 values spans 0 to 39999. Without values
        // Found is false and the returned range has no meaning.
        Found = Data && Data->Count() > 0;
        return Found ? QCPRange(0, double(Data->Count() - 1)) : QCPRange();
    }

    QCPRange getValueRange(bool &Found, QCP::SignDomain, const QCPRange &) const override
    {
        int mn = 0, mx = 0;
        // The range covers the whole series; the key range the chart passes in is not taken into
        // account.
        Found = Data && Data->MinMax(0, Data->Count(), mn, mx);
        return QCPRange(mn, mx);
    }

public:
    // True when the view shows fewer samples than pixel columns.
    bool ZoomedIn() const
    {
        // The comparison is samples against pixel columns: keys 0 to 250 on 600 pixels count as
        // zoomed in, keys 0 to 39999 on the same width do not.
        const TSeriesView view = View();
        return view.KeyMax - view.KeyMin < view.PixelWidth;
    }

    // What the picture of the bundle leaves to the painter when zoomed in:
    // the steps of a stairs series and the marks of a line series (lines and
    // the markers of a point series are in the picture).
    void DrawZoomedIn(QCPPainter *Painter)
    {
        if (!Data || Data->Count() == 0 || !ZoomedIn() || Style == TSeriesDrawStyle::Points ||
            (Style == TSeriesDrawStyle::Line && !Marks))
            return;
        // The vector is a member so that its memory is kept from one replot to the next; clearing
        // it leaves the capacity in place.
        points_.clear();
        BuildSeriesPolyline(*Data, View(), Style == TSeriesDrawStyle::Points ? TSeriesDrawStyle::Line : Style, points_);
        if (points_.empty())
            return;
        applyDefaultAntialiasingHint(Painter);
        Painter->setPen(mPen);
        Painter->setBrush(Qt::NoBrush);
        if (Style == TSeriesDrawStyle::Points) {
            static const QCPScatterStyle::ScatterShape shapes[8] = {
                QCPScatterStyle::ssSquare,   QCPScatterStyle::ssCircle, QCPScatterStyle::ssTriangle,
                QCPScatterStyle::ssTriangleInverted, QCPScatterStyle::ssPlus, QCPScatterStyle::ssCross,
                QCPScatterStyle::ssStar,     QCPScatterStyle::ssDiamond};
            QCPScatterStyle scatter(shapes[PointerStyle & 7], mPen.color(), mPen.color(), 5);
            scatter.applyTo(Painter, mPen);
            for (const QPointF &p : points_)
                scatter.drawShape(Painter, p);
            return;
        }
        if (Style == TSeriesDrawStyle::Stairs)
            Painter->drawPolyline(points_.data(), static_cast<int>(points_.size()));
        if (Marks) {
            // A mark is a stroke of six pixels standing 3 to 9 pixels above its point, so it does
            // not cover the sample itself. For a stairs series every second point of the polyline
            // gets one.
            for (size_t i = 0; i < points_.size(); i += (Style == TSeriesDrawStyle::Stairs ? 2 : 1))
                Painter->drawLine(QPointF(points_[i].x(), points_[i].y() - 3), QPointF(points_[i].x(), points_[i].y() - 9));
        }
    }

    TSeriesView View() const
    {
        TSeriesView view;
        view.KeyMin = mKeyAxis->range().lower;
        view.KeyMax = mKeyAxis->range().upper;
        view.PixelLeft = mKeyAxis->coordToPixel(view.KeyMin);
        view.PixelWidth = mKeyAxis->coordToPixel(view.KeyMax) - view.PixelLeft;
        // The function made from this holds a plain pointer to the axis, so a view must not
        // outlive the axis. The callers here build a view for immediate use and do not keep it.
        QCPAxis *valueAxis = mValueAxis.data();
        view.ValueToPixel = [valueAxis](double y) { return valueAxis->coordToPixel(y); };
        return view;
    }

protected:
    // The bundle draws every series; this one only answers clicks and the legend.
    void draw(QCPPainter *) override {}

    void drawLegendIcon(QCPPainter *Painter, const QRectF &Rect) const override
    {
        Painter->setPen(mPen);
        Painter->drawLine(QLineF(Rect.left(), Rect.center().y(), Rect.right(), Rect.center().y()));
    }

private:
    std::vector<QPointF> points_;
};

// An image of Size whose pixels live in Memory, large pages where the system
// has them: megabytes of picture written a narrow band of columns at a time
// then cost a few page faults and few address-translation misses instead of
// thousands. Memory must outlive the image.
static QImage ImageInLargePages(const QSize &Size, std::shared_ptr<TSeriesArena> &Memory)
{
    // Gives the old memory back before the new block is requested, so two large pictures need not
    // exist together. The caller must already have dropped the image that used it; both callers
    // assign an empty QImage first.
    Memory.reset();
    // Four bytes per pixel, with a negative width or height counted as 0: 800 by 500 gives
    // 1,600,000 bytes. The sizes are widened before they are multiplied, so the product is not
    // formed in int.
    const size_t bytes =
        static_cast<size_t>(std::max(Size.width(), 0)) * static_cast<size_t>(std::max(Size.height(), 0)) * 4;
    if (bytes > 0) {
        Memory = std::make_shared<TSeriesArena>(bytes);
        if (auto *bits = static_cast<uchar *>(Memory->Take(bytes)))
            return QImage(bits, Size.width(), Size.height(), Size.width() * 4, QImage::Format_ARGB32_Premultiplied);
    }
    // Reached for an empty size or when the arena yields no memory; the image then owns ordinary
    // storage and needs nothing from Memory.
    return QImage(Size, QImage::Format_ARGB32_Premultiplied);
}

// Draws all series of the graph in one pass: every visible series' pixel
// columns (min and max zoomed out, the lines between samples zoomed in) into
// one picture, painted once; then what only the painter draws zoomed in
// (points, steps, marks).
class TSignalBundle : public QCPAbstractPlottable {
public:
    TSignalBundle(QCPAxis *Key, QCPAxis *Value, const std::vector<TSignalPlottable *> &Series)
        : QCPAbstractPlottable(Key, Value), series_(Series)
    {
        // Together with selectTest returning -1 this keeps the bundle out of hit testing, so a
        // click reaches the TSignalPlottable of the series although the bundle painted it.
        setSelectable(QCP::stNone);
        // Every core paints a stripe: a picture takes a millisecond or two,
        // and its stripes scale with the cores (eight of fifteen took half
        // as long again for the largest recordings).
        threads_ = PaintingThreads();
    }
    double selectTest(const QPointF &, bool, QVariant *) const override { return -1; }
    QCPRange getKeyRange(bool &Found, QCP::SignDomain) const override
    {
        // Reporting no range keeps the bundle out of the chart's own range calculations; the
        // series answer those for themselves.
        Found = false;
        return QCPRange();
    }
    QCPRange getValueRange(bool &Found, QCP::SignDomain, const QCPRange &) const override
    {
        Found = false;
        return QCPRange();
    }

protected:
    // Collects the visible series in raster_, has their pixels written either straight into the
    // painter's image or into image_, and afterwards lets the series add what needs a painter.
    // That order keeps steps and marks on top of the raster lines.
    void draw(QCPPainter *Painter) override
    {
        if (series_.empty())
            return;
        const QRect rect = clipRect();
        // The series share one pair of axes, so the first one can answer for the rest.
        const bool zoomedIn = series_.front()->ZoomedIn();
        raster_.clear();
        for (TSignalPlottable *p : series_) {
            if (!p->visible() || !p->Data || p->Data->Count() == 0)
                continue;
            // Zoomed in, a stairs series is left out of the picture because DrawZoomedIn paints
            // its steps; including it here as well would draw it twice. The third field tells
            // lines from points.
            if (!zoomedIn || p->Style != TSeriesDrawStyle::Stairs)
                raster_.push_back(
                    {p->Data, p->pen().color().rgba(), p->Style != TSeriesDrawStyle::Points, p->PointerStyle});
        }
        // PaintInPlace returning true means the pixels are already where they belong, so the
        // separate picture below is neither made nor blended.
        if (!raster_.empty() && rect.width() > 0 && rect.height() > 0 && !PaintInPlace(Painter, rect)) {
            if (image_.size() != rect.size()) {
                // The picture points into imageMemory_, which ImageInLargePages releases as its
                // first step; emptying the image beforehand avoids a picture whose pixels are
                // gone.
                image_ = QImage();
                image_ = ImageInLargePages(rect.size(), imageMemory_);
            }
            // The view is shifted by the plot's corner because this image begins there, not at the
            // corner of the chart. The stride is passed in pixels, hence the division by 4.
            RenderSeriesImage(raster_, ViewFrom(rect.topLeft()), reinterpret_cast<uint32_t *>(image_.bits()),
                              image_.width(), image_.height(), static_cast<int>(image_.bytesPerLine() / 4), threads_);
            Painter->drawImage(rect.topLeft(), image_);
        }
        if (zoomedIn)
            for (TSignalPlottable *p : series_)
                if (p->visible())
                    p->DrawZoomedIn(Painter);
    }
    void drawLegendIcon(QCPPainter *, const QRectF &) const override {}

private:
    // The series' pixels written straight into the image the painter paints
    // on (the chart's own buffer), where that gives the same picture as
    // painting a picture of them over it: a plain image without scaling or
    // turning, opaque colours. Spares a picture of the whole plot area being
    // cleared, written and blended on every replot.
    bool PaintInPlace(QCPPainter *Painter, const QRect &Rect)
    {
        // A printer, a PDF or another device that is not a QImage gives null here, and the caller
        // falls back to painting a picture.
        auto *target = dynamic_cast<QImage *>(Painter->device());
        if (!target || target->devicePixelRatio() != 1.0 || !Painter->transform().isIdentity() ||
            Painter->compositionMode() != QPainter::CompositionMode_SourceOver ||
            (target->format() != QImage::Format_ARGB32_Premultiplied && target->format() != QImage::Format_RGB32))
            return false;
        // The top byte is the alpha value. A translucent series would have to be blended with what
        // lies below, so one such series sends the whole set through the separate picture.
        for (const TRasterSeries &r : raster_)
            if ((r.Colour >> 24) != 0xFF)
                return false;
        QRect visible = Rect & target->rect();
        if (Painter->hasClipping())
            visible &= Painter->clipBoundingRect().toAlignedRect();
        // Nothing of the plot shows, which counts as done; returning false would make the caller
        // build a picture for no visible pixel.
        if (visible.isEmpty())
            return true;
        const auto stride = static_cast<int>(target->bytesPerLine() / 4);
        // Address of the first visible pixel, counted in pixels: with a stride of 800, top 10 and
        // left 20 it lies 10 * 800 + 20 = 8020 pixels after the start. The view is shifted by the
        // same corner in the call below, so both must change together.
        uint32_t *at = reinterpret_cast<uint32_t *>(target->bits()) + static_cast<ptrdiff_t>(visible.top()) * stride +
                       visible.left();
        RenderSeriesImage(raster_, ViewFrom(visible.topLeft()), at, visible.width(), visible.height(), stride, threads_,
                          true);
        return true;
    }
    // The series' view in pixels counted from Origin of the chart.
    TSeriesView ViewFrom(const QPoint &Origin) const
    {
        // Example: for an Origin of (40, 10), a left edge at pixel 45 becomes 5, and a value drawn
        // at chart row 110 comes out at row 100.
        TSeriesView view = series_.front()->View();
        view.PixelLeft -= Origin.x();
        const auto top = Origin.y();
        // The earlier conversion is copied first, since the new function stored in the same field
        // calls it; capturing the field itself would make the function call itself.
        auto toPixel = view.ValueToPixel;
        view.ValueToPixel = [toPixel, top](double y) { return toPixel(y) - top; };
        return view;
    }

    // A reference to the form's FSeriesToDraw, not a copy: whatever SyncPlottables puts there is
    // drawn at the next replot without telling the bundle. The list must therefore live as long as
    // the bundle is drawn.
    const std::vector<TSignalPlottable *> &series_;
    std::vector<TRasterSeries> raster_;
    std::shared_ptr<TSeriesArena> imageMemory_;   // declared before the picture, which it outlives
    QImage image_;
    int threads_ = 1;
};

// The legend column: beside each line of the check list the marker of its
// element's point series, in the series' colour and pointer style, moving with
// the list when it scrolls.
class TGraphLegendColumn : public QWidget {
public:
    explicit TGraphLegendColumn(TFormKeloFAGraph *Graph, QWidget *Parent) : QWidget(Parent), graph_(Graph)
    {
        setObjectName("ChartLegend");
        setAutoFillBackground(false);
    }

    static constexpr int Radius = 3;   // a pointer of 3 by 3

    static void DrawMarker(QPainter &Painter, int X, int Y, int Style, const QColor &Colour)
    {
        const int r = Radius;
        Painter.setPen(QPen(Colour));
        Painter.setBrush(Colour);
        // The mask confines the style to eight shapes; 0 to 6 have their own case and 7 takes the
        // default, a diamond.
        switch (Style & 7) {
        case 0: Painter.drawRect(X - r, Y - r, 2 * r, 2 * r); break;
        case 1: Painter.drawEllipse(QPoint(X, Y), r, r); break;
        case 2: Painter.drawPolygon(QPolygon({QPoint(X, Y - r), QPoint(X + r, Y + r), QPoint(X - r, Y + r)})); break;
        case 3: Painter.drawPolygon(QPolygon({QPoint(X - r, Y - r), QPoint(X + r, Y - r), QPoint(X, Y + r)})); break;
        case 4:
            Painter.drawLine(X - r, Y, X + r, Y);
            Painter.drawLine(X, Y - r, X, Y + r);
            break;
        case 5:
            Painter.drawLine(X - r, Y - r, X + r, Y + r);
            Painter.drawLine(X - r, Y + r, X + r, Y - r);
            break;
        case 6:
            Painter.drawLine(X - r, Y, X + r, Y);
            Painter.drawLine(X, Y - r, X, Y + r);
            Painter.drawLine(X - r, Y - r, X + r, Y + r);
            Painter.drawLine(X - r, Y + r, X + r, Y - r);
            break;
        default:
            Painter.drawPolygon(QPolygon({QPoint(X, Y - r), QPoint(X + r, Y), QPoint(X, Y + r), QPoint(X - r, Y)}));
            break;
        }
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        // Filled in the list's own base colour, so column and list look like one area after
        // ApplyBackgroundScheme has changed the list's palette.
        painter.fillRect(rect(), graph_->CheckListBoxChannels->palette().color(QPalette::Base));
        // The markers are worked out anew at each paint from the list's present line positions.
        // After scrolling, ticking or recolouring it is therefore enough to call update on this
        // widget.
        for (const TLegendMarker &m : graph_->LegendMarkers())
            DrawMarker(painter, width() / 2, m.CentreY, m.PointerStyle, ToQColor(m.Colour));
    }

private:
    TFormKeloFAGraph *graph_;
};

// The chart's bottom paint buffer: an image that each replot starts in the
// chart's background colour and that reaches the window as it stands. The
// stock chart fills the window with the background and blends a transparent
// buffer over it on every repaint; the series bundle also paints straight
// into this image.
class TGraphChart;
class TChartImageBuffer : public QCPAbstractPaintBuffer {
public:
    TChartImageBuffer(const QSize &Size, double Ratio, const TGraphChart *Plot)
        : QCPAbstractPaintBuffer(Size, Ratio), plot_(Plot)
    {
        // The base class constructor cannot reach an override of this class, so the image is
        // allocated here; without it the first painting would have no pixels.
        TChartImageBuffer::reallocateBuffer();
    }
    // The painter is handed to the chart, which deletes it when the layer has been drawn.
    QCPPainter *startPainting() override { return new QCPPainter(&image_); }
    void draw(QCPPainter *Painter) const override
    {
        if (!Painter || !Painter->isActive())
            return;
        // Source mode copies the pixels instead of blending them, which suits a buffer that
        // already contains the background. The previous mode is put back because buffers above
        // this one must be blended.
        const auto mode = Painter->compositionMode();
        Painter->setCompositionMode(QPainter::CompositionMode_Source);
        Painter->drawImage(0, 0, image_);
        Painter->setCompositionMode(mode);
    }
    void clear(const QColor &) override;

protected:
    void reallocateBuffer() override
    {
        setInvalidated();
        // The series are written into it a narrow band of columns at a time.
        image_ = QImage();
        // The image is sized in device pixels and then told its ratio: a buffer of 800 by 500 at
        // ratio 2 has 1600 by 1000 pixels, while painters keep working in 800 by 500 units.
        image_ = ImageInLargePages(mSize * mDevicePixelRatio, memory_);
        image_.setDevicePixelRatio(mDevicePixelRatio);
    }

private:
    const TGraphChart *plot_;
    std::shared_ptr<TSeriesArena> memory_;   // declared before the image, which it outlives
    QImage image_;
};

// The graph's chart: its bottom paint buffer is a TChartImageBuffer, put in
// place before every replot (the chart makes its buffers anew when its
// layers change), and drawn to the window without a fill underneath.
class TGraphChart : public QCustomPlot {
public:
    explicit TGraphChart(QWidget *Parent) : QCustomPlot(Parent)
    {
        // Qt no longer clears the widget before a paint event, so paintEvent must cover the whole
        // area itself, either with the bottom buffer or with the fill.
        setAttribute(Qt::WA_OpaquePaintEvent);
        connect(this, &QCustomPlot::beforeReplot, this, [this] { UseImageBuffer(); });
        UseImageBuffer();
    }
    // The colour of the chart's background brush (white for any other brush).
    QColor BackgroundColour() const
    {
        return mBackgroundBrush.style() == Qt::SolidPattern ? mBackgroundBrush.color() : QColor(Qt::white);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const double ratio = devicePixelRatioF();
        if (!qFuzzyCompare(mBufferDevicePixelRatio, ratio)) {
            // Moved to a screen of another pixel ratio: buffers of its size first.
            setBufferDevicePixelRatio(ratio);
            // The replot is done at once and the repaint of the window is queued, so this event
            // can return unpainted: another paint event follows with buffers of the right ratio.
            replot(rpQueuedRefresh);
            return;
        }
        QCPPainter painter(this);
        if (!painter.isActive())
            return;
        // A stock buffer at the bottom is transparent where nothing was drawn, so it needs the
        // background underneath. A TChartImageBuffer brings its own background and makes the fill
        // unnecessary.
        if (mPaintBuffers.isEmpty() || !dynamic_cast<TChartImageBuffer *>(mPaintBuffers.first().data()))
            painter.fillRect(rect(), BackgroundColour());
        for (const auto &buffer : std::as_const(mPaintBuffers))
            buffer->draw(&painter);
    }

private:
    // Replaces the bottom buffer if it is not yet the special one and leaves further buffers
    // alone, such as the overlay's own. Doing nothing when the buffer is in place keeps the call
    // cheap before every replot.
    void UseImageBuffer()
    {
        if (!mPaintBuffers.isEmpty() && dynamic_cast<TChartImageBuffer *>(mPaintBuffers.first().data()))
            return;
        auto buffer = QSharedPointer<QCPAbstractPaintBuffer>(
            new TChartImageBuffer(viewport().size(), mBufferDevicePixelRatio, this));
        if (mPaintBuffers.isEmpty())
            mPaintBuffers.append(buffer);
        else
            mPaintBuffers.first() = buffer;
    }
};

// Stands after TGraphChart because it needs that class complete. The colour handed in by the chart
// is ignored in favour of the chart's background, so the buffer starts out opaque when the
// background is.
void TChartImageBuffer::clear(const QColor &)
{
    // Megabytes at every replot: the painting threads share it out where the
    // colour is stored as it stands.
    const QColor colour = plot_->BackgroundColour();
    // FillPixels gets the image as a single run of pixels, so the rows must follow one another
    // without padding. With full alpha the premultiplied value equals the plain colour, so it can
    // be stored as it is; other cases go through QImage::fill.
    if (colour.alpha() == 255 && image_.bytesPerLine() == image_.width() * 4 &&
        (image_.format() == QImage::Format_ARGB32_Premultiplied || image_.format() == QImage::Format_RGB32)) {
        FillPixels(reinterpret_cast<uint32_t *>(image_.bits()),
                   static_cast<size_t>(image_.width()) * static_cast<size_t>(image_.height()), colour.rgba(),
                   PaintingThreads());
        return;
    }
    image_.fill(colour);
}

// Axis labels as the graph's label modes want them.
class TGraphTicker : public QCPAxisTicker {
public:
    explicit TGraphTicker(const TFormKeloFAGraph *Graph, bool TimeAxis) : graph_(Graph), time_(TimeAxis)
    {
        setTickCount(8);
    }

protected:
    QString getTickLabel(double Tick, const QLocale &, QChar, int) override
    {
        // The display modes are read when the label is made, so switching between them takes a
        // replot and no new ticker.
        if (time_)
            return Q(TimeAxisLabel(Tick, graph_->FXIndexMode, graph_->FCycleTimeSec));
        return Q(ValueAxisLabel(Tick, graph_->FYDigitalMode, graph_->FEightBitData));
    }

private:
    const TFormKeloFAGraph *graph_;
    bool time_;
};

// ---- Creation ---------------------------------------------------------------------------

TFormKeloFAGraph::TFormKeloFAGraph(QWidget *Owner, TKeloFA *FA, bool ShowNow) : QMainWindow(Owner)
{
    setObjectName("FormKeloFAGraph");
    // Closing hides the window and leaves the object in existence; whoever holds it decides when
    // it is deleted.
    setAttribute(Qt::WA_DeleteOnClose, false);
    // BuildActions adds to the tool bar and connects the buttons that BuildComponents creates, so
    // it must come second. The texts are loaded last, when the window's widgets and actions exist.
    BuildComponents();
    BuildActions();
    LoadGraphTexts();
    FModel.ResetRecording(0, 0);
    // Without an area the window is a file graph: it starts empty and may load files. With an area
    // it records, and loading, New, the style toggle and the replay action are switched off at
    // this point.
    if (!FA) {
        setWindowTitle(Q(CaptionPrefix + GraphTexts[2]));
        FFA = nullptr;
        FCycleTimeSec = 0;
        ActionSaveSignalFile->setEnabled(false);
        SetActionsForFileGraph(true);
        ComboBoxFileNameFAGraph->clear();
    } else {
        std::string caption = CaptionPrefix + TKeloDevice::DefaultName(KeloKindFA) + " " +
                              std::to_string(FA->Info.Id & 0xFF) + " " + FA->Info.PortName.str();
        if (!FA->Info.TypeText.empty())
            caption += " " + FA->Info.TypeText.str();
        int maxSamples = 0;
        // The room for samples depends on the link: 40001 for an area on a serial link, 150001 for
        // one on CAN. For another kind it stays 0.
        if (const auto *com = dynamic_cast<const TKeloFACom *>(FA)) {
            maxSamples = 40001;
            if (com->AnalyzerCom())
                caption += " " + com->AnalyzerCom()->Info.TypeText.str();
        } else if (dynamic_cast<const TKeloFACan *>(FA)) {
            maxSamples = 150001;
        }
        const std::string name = FA->GetCycleTabName();
        // A string comparison that sorts out empty and blank names: "" and " " both fail it, while
        // a name starting with a letter passes.
        if (name > " ")
            caption = name + " - " + caption;
        setWindowTitle(Q(caption));
        FFA = FA;
        FCycleTimeSec = FA->CycleTime / 1000000.0;
        // Seconds need a cycle time. When it is 0 the button shows the index caption even if index
        // mode is off.
        SpeedButtonGraphXAxisDesc->setText(Q(FXIndexMode || FCycleTimeSec == 0 ? GraphTexts[1] : GraphTexts[0]));
        SpeedButtonGraphYAxisDesc->setText(Q(FYDigitalMode ? GraphTexts[4] : GraphTexts[3]));
        CreateAllChartSeries(FA, true, false);
        ActionSaveSignalFile->setEnabled(FModel.ElementSeriesCount() > 0);
        SetActionsForFileGraph(false);
        UpdateStatusBar(FA);
        const auto *can = dynamic_cast<const TKeloFACan *>(FA);
        const int tempSensors = (can && can->CanFlag && FA->CycleTab) ? FA->CycleTab->SensorCount : 0;
        // Follows CreateAllChartSeries, because the loop below reserves memory in the series made
        // there; reserving once spares repeated growth while values come in.
        FModel.ResetRecording(maxSamples, tempSensors);
        for (auto &s : FModel.Elements)
            s.Data->Reserve(static_cast<size_t>(maxSamples));
    }
    FModel.AddingStopped = false;
    FSavedView = {TimeMin(), TimeMax(), ValueMin(), ValueMax()};
    if (ShowNow)
        show();
}

TFormKeloFAGraph::~TFormKeloFAGraph()
{
    CloseReplayWindow();
    // The area may outlive this window, so its pointer back to the graph is removed, but not when
    // another graph has taken the place. An area read from a file is a member and still exists at
    // this point.
    if (FFA && FFA->Graph == this)
        FFA->Graph = nullptr;
}

void TFormKeloFAGraph::BuildComponents()
{
    resize(800, 500);
    auto *central = new QWidget(this);
    auto *outer = new QVBoxLayout(central);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto *middle = new QHBoxLayout;
    middle->setSpacing(0);

    PanelLeft = new QWidget(central);
    PanelLeft->setObjectName("PanelLeft");
    PanelLeft->setFixedWidth(129);
    auto *left = new QVBoxLayout(PanelLeft);
    left->setContentsMargins(0, 0, 0, 0);
    left->setSpacing(0);
    LabelLeftUpper = new QLabel("Se    &El   As", PanelLeft);
    LabelLeftUpper->setObjectName("LabelLeftUpper");
    LabelLeftUpper->setFixedHeight(15);
    LabelLeftUpper->setContentsMargins(20, 0, 0, 0);
    PanelLeftSmall = new QWidget(PanelLeft);
    PanelLeftSmall->setObjectName("PanelLeftSmall");
    PanelLeftSmall->setFixedHeight(3);
    PanelLeftSmall->setAutoFillBackground(true);
    auto *listRow = new QHBoxLayout;
    listRow->setContentsMargins(0, 0, 0, 0);
    listRow->setSpacing(0);
    PanelDummy = new QWidget(PanelLeft);
    PanelDummy->setObjectName("PanelDummy");
    PanelDummy->setFixedWidth(20);
    auto *dummyLayout = new QVBoxLayout(PanelDummy);
    dummyLayout->setContentsMargins(0, 0, 0, 0);
    ChartLegend = new TGraphLegendColumn(this, PanelDummy);
    ChartLegend->setFixedWidth(20);
    dummyLayout->addWidget(ChartLegend);
    PanelDummy->setVisible(false);
    CheckListBoxChannels = new QListWidget(PanelLeft);
    CheckListBoxChannels->setObjectName("CheckListBoxChannels");
    CheckListBoxChannels->setFrameShape(QFrame::NoFrame);
    CheckListBoxChannels->setUniformItemSizes(true);
    // Without a buddy the caption's accelerator would show as a literal "&"; Alt+E now goes to
    // the element list, as the underlined letter promises.
    LabelLeftUpper->setBuddy(CheckListBoxChannels);
    // The markers move with the lines.
    connect(CheckListBoxChannels->verticalScrollBar(), &QScrollBar::valueChanged, ChartLegend,
            [this] { ChartLegend->update(); });
    QFont mono("Monospace");
    mono.setStyleHint(QFont::TypeWriter);
    mono.setPixelSize(11);
    CheckListBoxChannels->setFont(mono);
    left->addWidget(LabelLeftUpper);
    left->addWidget(PanelLeftSmall);
    listRow->addWidget(PanelDummy);
    listRow->addWidget(CheckListBoxChannels, 1);
    left->addLayout(listRow, 1);
    // The signal also fires when code changes an item. The flag separates those changes from the
    // user's ticks; without it RebuildChecklist would trigger a replot for line after line.
    connect(CheckListBoxChannels, &QListWidget::itemChanged, this, [this](QListWidgetItem *item) {
        if (!FFillingChecklist)
            TickChecklistLine(CheckListBoxChannels->row(item), item->checkState() == Qt::Checked);
    });

    FAChart = new TGraphChart(central);
    FAChart->setObjectName("FAChart");
    FAChart->setNoAntialiasingOnDrag(true);
    FAChart->setNotAntialiasedElements(QCP::aeAll);
    FAChart->xAxis->setTicker(QSharedPointer<QCPAxisTicker>(new TGraphTicker(this, true)));
    FAChart->yAxis->setTicker(QSharedPointer<QCPAxisTicker>(new TGraphTicker(this, false)));
    QFont axisFont("Arial");
    axisFont.setPixelSize(11);
    FAChart->xAxis->setTickLabelFont(axisFont);
    FAChart->yAxis->setTickLabelFont(axisFont);
    FAChart->xAxis->setRange(0, 250);
    FAChart->yAxis->setRange(0, 4095);
    FAChart->setSelectionRectMode(QCP::srmZoom);
    FAChart->setInteraction(QCP::iSelectPlottables, false);
    FAChart->legend->setVisible(false);
    // The legend is shown only on paper: series kept in it meanwhile would
    // have every replot lay out their names (of 90 series, a tenth of the
    // picture's time), only for them to stay hidden.
    FAChart->setAutoAddPlottableToLegend(false);
    // The cursor line lives on the overlay, whose own buffer is redrawn alone
    // when the line moves; every other layer shares one buffer, since each
    // buffer costs a clear and a blend of the whole plot on every replot. The
    // overlay takes its own buffer only once the cursor line or the zoom
    // rectangle is first shown, so a file that is opened and looked at pays
    // for one buffer alone.
    FAChart->layer("overlay")->setMode(QCPLayer::lmLogical);
    FCursorLine = new QCPItemStraightLine(FAChart);
    FCursorLine->setLayer("overlay");
    FCursorLine->setVisible(false);
    FCursorLine->setPen(QPen(Qt::black));
    // Both points are fixed in widget pixels, not in axis units, so the line does not follow a
    // zoom or scroll. DrawCursorLine sets the coordinates.
    FCursorLine->point1->setType(QCPItemPosition::ptAbsolute);
    FCursorLine->point2->setType(QCPItemPosition::ptAbsolute);
    // The rectangle is redrawn on every mouse move: from its start on, its
    // layer needs its own buffer (the first move then replots it all once).
    connect(FAChart->selectionRect(), &QCPSelectionRect::started, this,
            [this](QMouseEvent *) { FAChart->layer("overlay")->setMode(QCPLayer::lmBuffered); });
    // AfterZoom reads the axis ranges, so it is put off until the event loop turns again and the
    // chart has finished applying the rectangle.
    connect(FAChart->selectionRect(), &QCPSelectionRect::accepted, this,
            [this](const QRect &, QMouseEvent *) { QTimer::singleShot(0, this, [this] { AfterZoom(); }); });
    // After a whole replot the pixel position may belong to another sample, so the line is hidden.
    // The value -1 makes the replay timer draw it again even when it falls on the same column as
    // before.
    connect(FAChart, &QCustomPlot::afterReplot, this, [this] { FCursorX = -1; FCursorLine->setVisible(false); });
    FAChart->installEventFilter(this);
    CheckListBoxChannels->installEventFilter(this);
    // A click on a series selects its element's line in the check list.
    connect(FAChart, &QCustomPlot::plottableClick, this, [this](QCPAbstractPlottable *clicked, int, QMouseEvent *) {
        const auto it = std::find(FPlottables.begin(), FPlottables.end(), clicked);
        const int index = static_cast<int>(it - FPlottables.begin());
        // Indices 0 and 1 are the placeholders, and a plottable that was not found gives an index
        // past the end. What remains is converted with index - 2 to an element and searched for in
        // the list, whose lines follow a different order.
        if (it == FPlottables.end() || index < 2 || index > FModel.LastSeriesIndex())
            return;
        for (int line = 0; line < CheckListBoxChannels->count(); ++line) {
            const int element = FFA ? CheckListBoxChannels->item(line)->data(Qt::UserRole).toInt() : line;
            if (element == index - 2) {
                CheckListBoxChannels->setCurrentRow(line);
                break;
            }
        }
    });
    // The two design-time series: never holding values.
    for (int i = 0; i < 2; ++i) {
        // They occupy places 0 and 1 of FPlottables, which is why element 0 is series 2 and
        // conversions add or subtract 2. SyncPlottables leaves them in place.
        auto *p = new TSignalPlottable(FAChart->xAxis, FAChart->yAxis);
        p->setName(i == 0 ? "SeriesFastLine" : "SeriesPointer");
        p->setVisible(false);
        FPlottables.push_back(p);
    }
    FBundle = new TSignalBundle(FAChart->xAxis, FAChart->yAxis, FSeriesToDraw);
    FBundle->setName("Signals");
    FBundle->removeFromLegend();

    middle->addWidget(PanelLeft);
    middle->addWidget(FAChart, 1);

    PanelBottom = new QWidget(central);
    PanelBottom->setObjectName("PanelBottom");
    PanelBottom->setFixedHeight(27);
    auto *bottom = new QHBoxLayout(PanelBottom);
    bottom->setContentsMargins(2, 0, 2, 0);
    bottom->setSpacing(1);
    // Creates one flat button and appends it to the bottom row, so the order of the calls below is
    // the order on screen.
    auto button = [&](QToolButton *&b, const char *name, const char *text, const char *hint, bool checkable) {
        b = new QToolButton(PanelBottom);
        b->setObjectName(name);
        b->setText(text);
        b->setToolTip(hint);
        b->setCheckable(checkable);
        b->setAutoRaise(true);
        bottom->addWidget(b);
    };
    button(SpeedButtonYScale, "SpeedButtonYScale", "Y", "Toggle Y-scale: Full/Adapted", false);
    button(SpeedButtonAutoScaleAll, "SpeedButtonAutoScaleAll", "A", "Auto scale: Show complete graphics", false);
    button(SpeedButtonReZoom, "SpeedButtonReZoom", "Z", "Zoom", false);
    button(SpeedButtonMarks, "SpeedButtonMarks", "|", "Toggle marks", true);
    button(SpeedButtonMeasure, "SpeedButtonMeasure", "M", "Toggle cursor measurements", true);
    button(SpeedButtonPlay, "SpeedButtonPlay", "\u25B6", "Toggle replay mode", false);
    button(SpeedButtonChangeColors, "SpeedButtonChangeColors", "C", "Toggle element colors", false);
    button(SpeedButtonWhite, "SpeedButtonWhite", "W", "Backgroundcolor White", false);
    button(SpeedButton3dlight, "SpeedButton3dlight", "L", "Backgroundcolor Lightgray", false);
    button(SpeedButtonGray, "SpeedButtonGray", "G", "Backgroundcolor Gray", false);
    button(SpeedButtonDarkGray, "SpeedButtonDarkGray", "D", "Backgroundcolor Darkgray", false);
    button(SpeedButtonBlack, "SpeedButtonBlack", "B", "Backgroundcolor Black", false);
    button(SpeedButtonWheelDirection, "SpeedButtonWheelDirection", "\u2194", "Toggle wheel mouse direction X/Y", true);
    LabelMeasure = new QLabel(PanelBottom);
    LabelMeasure->setObjectName("LabelMeasure");
    LabelMeasure->setVisible(false);
    bottom->addWidget(LabelMeasure, 1);
    // The axis descriptions sit at the right end of the panel, placed by the
    // window's resize rules rather than by the layout (which only keeps their
    // room free): the Y button first, the X button beside it.
    button(SpeedButtonGraphXAxisDesc, "SpeedButtonGraphXAxisDesc", "Idx.", "Toggle X: Idx./Sec", false);
    button(SpeedButtonGraphYAxisDesc, "SpeedButtonGraphYAxisDesc", "Dig.", "Toggle Y: Dig./mV", false);
    for (QToolButton *b : {SpeedButtonGraphXAxisDesc, SpeedButtonGraphYAxisDesc}) {
        // Taken out of the layout but still children of the panel, so that PlaceAxisDescriptions
        // can move them freely; in the layout the next relayout would put them back.
        bottom->removeWidget(b);
        b->setFixedSize(AxisDescButtonWidth, 25);
    }
    LabelGraphAxisDesc = new QLabel(PanelBottom);
    LabelGraphAxisDesc->setObjectName("LabelGraphAxisDesc");
    LabelGraphAxisDesc->setFixedSize(2 * AxisDescButtonWidth, 27);
    // Placed behind the two buttons, which cover the same area; on top it would take their clicks.
    LabelGraphAxisDesc->lower();
    bottom->addSpacing(2 * AxisDescButtonWidth);
    PlaceAxisDescriptions(width());

    connect(SpeedButtonYScale, &QToolButton::clicked, this, [this] { ToggleYScale(); });
    connect(SpeedButtonMarks, &QToolButton::clicked, this, [this](bool on) { ToggleMarks(on); });
    connect(SpeedButtonMeasure, &QToolButton::clicked, this, [this](bool on) { ToggleMeasure(on); });
    connect(SpeedButtonChangeColors, &QToolButton::clicked, this, [this] { ToggleColours(); });
    connect(SpeedButtonWhite, &QToolButton::clicked, this, [this] { ApplyBackgroundScheme(0); });
    connect(SpeedButton3dlight, &QToolButton::clicked, this, [this] { ApplyBackgroundScheme(1); });
    connect(SpeedButtonGray, &QToolButton::clicked, this, [this] { ApplyBackgroundScheme(2); });
    connect(SpeedButtonDarkGray, &QToolButton::clicked, this, [this] { ApplyBackgroundScheme(3); });
    connect(SpeedButtonBlack, &QToolButton::clicked, this, [this] { ApplyBackgroundScheme(4); });
    connect(SpeedButtonGraphXAxisDesc, &QToolButton::clicked, this, [this] { ToggleXAxisDesc(); });
    connect(SpeedButtonGraphYAxisDesc, &QToolButton::clicked, this, [this] { ToggleYAxisDesc(); });
    // Lets eventFilter see the right mouse button, which starts and stops the replay; a left click
    // goes through the clicked signal instead.
    SpeedButtonPlay->installEventFilter(this);

    outer->addLayout(middle, 1);
    outer->addWidget(PanelBottom);
    setCentralWidget(central);

    ToolBarFBGraph = new QToolBar(this);
    ToolBarFBGraph->setObjectName("ToolBarFBGraph");
    ToolBarFBGraph->setMovable(false);
    addToolBar(ToolBarFBGraph);
    ComboBoxFileNameFAGraph = new QComboBox(this);
    ComboBoxFileNameFAGraph->setObjectName("ComboBoxFileNameFAGraph");
    ComboBoxFileNameFAGraph->setToolTip("Current KELO signal files");
    ComboBoxFileNameFAGraph->setMinimumWidth(360);
    // Sent when the user picks an entry and not when code changes the index, so the selection made
    // at the end of OpenSignalFile does not open the file again. With series present the new file
    // keeps the current style; without them it opens as points.
    connect(ComboBoxFileNameFAGraph, &QComboBox::textActivated, this, [this](const QString &text) {
        if (text.toStdString() != FCurrentFileName)
            OpenSignalFile(text.toStdString(), FModel.ElementSeriesCount() > 0 && FFastLines);
    });

    StatusBarFAGraph = new QStatusBar(this);
    StatusBarFAGraph->setObjectName("StatusBarFAGraph");
    StatusBarFAGraph->setSizeGripEnabled(false);
    setStatusBar(StatusBarFAGraph);

    TimerReplay = new QTimer(this);
    TimerReplay->setObjectName("TimerReplay");
    // A starting value; PlayButtonRightClick sets the interval from the cycle time before it
    // starts the timer.
    TimerReplay->setInterval(100);
    connect(TimerReplay, &QTimer::timeout, this, [this] { TimerReplayTimer(); });
}

void TFormKeloFAGraph::BuildActions()
{
    auto action = [&](QAction *&a, const char *name, const char *text, const char *hint, QKeySequence key) {
        a = new QAction(text, this);
        a->setObjectName(name);
        a->setToolTip(hint);
        if (!key.isEmpty())
            a->setShortcut(key);
        // Added to the window itself, so the shortcut works for actions that are not on the tool
        // bar, such as Ctrl+A for auto scale.
        addAction(a);
    };
    action(ActionNew, "ActionNew", "New", "New", QKeySequence("Ctrl+N"));
    action(ActionLoadSignalFile, "ActionLoadSignalFile", "Load", "Load signal file", QKeySequence("Ctrl+O"));
    action(ActionSaveSignalFile, "ActionSaveSignalFile", "Save", "Save signal file", QKeySequence("Ctrl+S"));
    action(ActionShowFileInfo, "ActionShowFileInfo", "Info", "Show signal file information", QKeySequence("Ctrl+I"));
    action(ActionAutoScaleAll, "ActionAutoScaleAll", "Auto scale", "Auto scale: Show complete graphics",
           QKeySequence("Ctrl+A"));
    action(ActionReZoom, "ActionReZoom", "Zoom", "Zoom", QKeySequence("Ctrl+Z"));
    action(ActionPrint, "ActionPrint", "Print", "Print KELO signal graphics", QKeySequence("Ctrl+P"));
    action(ActionToggleGraphStyle, "ActionToggleGraphStyle", "Style", "Toggle graphics style", QKeySequence("Ctrl+G"));
    action(ActionShowPlayFAWin, "ActionShowPlayFAWin", "Replay", "Toggle replay mode", QKeySequence());
    action(ActionShowHelp, "ActionShowHelp", "Help", "", QKeySequence("F1"));
    ActionSaveSignalFile->setEnabled(false);
    ToolBarFBGraph->addAction(ActionNew);
    ToolBarFBGraph->addAction(ActionLoadSignalFile);
    ToolBarFBGraph->addAction(ActionSaveSignalFile);
    ToolBarFBGraph->addAction(ActionShowFileInfo);
    ToolBarFBGraph->addWidget(ComboBoxFileNameFAGraph);
    ToolBarFBGraph->addAction(ActionToggleGraphStyle);
    ToolBarFBGraph->addAction(ActionPrint);
    connect(ActionNew, &QAction::triggered, this, [this] { ActionNewExecute(); });
    connect(ActionLoadSignalFile, &QAction::triggered, this, [this] { ActionLoadSignalFileExecute(); });
    connect(ActionSaveSignalFile, &QAction::triggered, this, [this] { ActionSaveSignalFileExecute(); });
    connect(ActionShowFileInfo, &QAction::triggered, this, [this] { ActionShowFileInfoExecute(); });
    connect(ActionAutoScaleAll, &QAction::triggered, this, [this] { ActionAutoScaleAllExecute(); });
    connect(ActionReZoom, &QAction::triggered, this, [this] { ActionReZoomExecute(); });
    connect(ActionPrint, &QAction::triggered, this, [this] { ActionPrintExecute(); });
    connect(ActionToggleGraphStyle, &QAction::triggered, this, [this] { ActionToggleGraphStyleExecute(); });
    connect(ActionShowPlayFAWin, &QAction::triggered, this, [this] { ActionShowPlayFAWinExecute(); });
    // The button passes its click on to the action, and a disabled action ignores trigger, so the
    // action's state governs the button's left click as well.
    connect(SpeedButtonPlay, &QToolButton::clicked, ActionShowPlayFAWin, &QAction::trigger);
    connect(SpeedButtonAutoScaleAll, &QToolButton::clicked, ActionAutoScaleAll, &QAction::trigger);
    connect(SpeedButtonReZoom, &QToolButton::clicked, ActionReZoom, &QAction::trigger);
}

void TFormKeloFAGraph::LoadGraphTexts()
{
    // Entries 0 to 75 are created empty first, since the texts are then set and fetched by number.
    // The built-in texts go in before the language file is applied, so they stand for whatever the
    // file leaves unchanged.
    FMsgs.Clear();
    for (int i = 0; i < 76; ++i)
        FMsgs.Add("");
    const std::pair<int, const char *> defaults[] = {
        {1, "Element count: "},
        {2, "Cycle count: "},
        {3, "Cycle time: "},
        {15, "Save signal file"},
        {17, "Open signal file"},
        {18, "Rewrite existing signal file: "},
        {27, "File is not a version 3 KELO signal file."},
        {32, "Save current signal file ?"},
        {34, "  No signal data available.  "},
        {35, "Signal file version:"},
        {36, "Element combination:"},
        {37, "Acquisition interval [\u00b5s]:"},
        {38, "Total time [s]:"},
        {39, "Element count:"},
        {40, "Sensor count:"},
        {41, "Sensor"},
        {42, "Sensor type:"},
        {43, "Photoelements:"},
        {44, "Active elements:"},
        {45, "ADC resolution:"},
        {46, "Equilibrium level measurable:"},
        {47, "Fixed equilibrium level:"},
        {48, "Mirrored"},
        {55, "Information from KELO signal file"},
        {56, "Create new directory "},
        {57, "File version: "},
        {58, "File not found: "},
        {59, "Copy of "},
        {60, "Print KELO signal graphics "},
        {61, " ?"},
        {62, " ?"},
        {63, "KELO Analyzer:"},
        {64, "KELO Analyzer dev. no.:"},
        {65, "KELO Analyzer dev. addr.:"},
        {66, "KELO Analyzer firmware:"},
        {67, "Function area address:"},
        {68, " of "},
        {69, "Short product name:"},
        {70, "Device number:"},
        {71, "Firmware:"},
        {72, "Signal file "},
        {73, " could not be opened."},
        {74, "Metadata of signal file "},
        {75, " could not be read."},
    };
    for (const auto &[i, text] : defaults)
        SetMsg(FMsgs, i, text);
    TMsgs consts;
    for (int i = 0; i < 5; ++i)
        consts.Add("");
    LoadFormTexts(KeloIni ? KeloIni->ProgLanguageFile : std::string(), this, &consts, &FMsgs);
    for (int i = 0; i < 5; ++i) {
        const std::string t = GetMsg(consts, i);
        // An entry that comes back empty keeps the text it had, so a caption does not disappear.
        if (!t.empty())
            GraphTexts[i] = t;
    }
}

// ActionToggleGraphStyle does double duty: the save code takes its being disabled as the sign of a
// recording window, when it proposes a file name and when it decides to load the saved file.
// Changing its state for other reasons would change how saving behaves.
void TFormKeloFAGraph::SetActionsForFileGraph(bool FileGraph)
{
    ActionLoadSignalFile->setEnabled(FileGraph);
    ActionNew->setEnabled(FileGraph);
    ActionToggleGraphStyle->setEnabled(FileGraph);
    ActionShowPlayFAWin->setEnabled(FileGraph);
    SpeedButtonPlay->setVisible(FileGraph);
}

void TFormKeloFAGraph::FirstActivation()
{
    // Set before anything else, so that showing and activating the window, which both call this
    // method when the flag is clear, do the first-time work once.
    FActivated = true;
    const bool points = KeloIni && KeloIni->PreferPointedCharts;
    ShowLegendColumn(points);
    ActionPrint->setEnabled(true);
    ActionShowPlayFAWin->setEnabled(true);
    TimerReplay->stop();
    SpeedButtonPlay->setEnabled(true);
    const uint32_t colour = KeloIni ? KeloIni->FAGraphicsBackgrColor : WindowColour;
    // Four stored colours map to a scheme. Another value, including the WindowColour used without
    // settings, gives -1, and the chart keeps the look it was built with.
    const int scheme = colour == 0x000000 ? 4 : colour == 0x808080 ? 3 : colour == 0xC0C0C0 ? 2
                                                : colour == 0xFFFFFF ? 0 : -1;
    if (scheme >= 0)
        ApplyBackgroundScheme(scheme);
    if (FAChart->isVisible())
        FAChart->setFocus();
}

bool TFormKeloFAGraph::event(QEvent *Event)
{
    if (Event->type() == QEvent::WindowActivate) {
        if (!FActivated) {
            FirstActivation();
        } else if (FPlayWindow) {
            ReplotChart();
            FPainted = false;
        }
    } else if (Event->type() == QEvent::Paint) {
        // Tells the replay that its last requested picture has reached the screen.
        // TimerReplayTimer asks for a whole replot at the start of a new round when this is set,
        // and then clears it.
        FPainted = true;
    }
    return QMainWindow::event(Event);
}

void TFormKeloFAGraph::showEvent(QShowEvent *Event)
{
    QMainWindow::showEvent(Event);
    // The widths depend on where the tool bar puts the file box, which is known once the base
    // class has handled the show event.
    ApplyResizeRules(width());
    if (!FActivated)
        FirstActivation();
    if (FFA && FFA->Window)
        UpdateStatusBar(FFA);
}

void TFormKeloFAGraph::closeEvent(QCloseEvent *Event)
{
    // OpenSignalFile is still on the call stack here, further down in the reading loop. The abort
    // flag makes the progress function return false, which ends the reading; the close itself has
    // to be asked for again.
    if (FReading) {
        // The window stays until the reading has stopped.
        ProcessAbortRequested = true;
        Event->ignore();
        return;
    }
    TimerReplay->stop();
    SpeedButtonPlay->setEnabled(true);
    // The area is released after the question about saving has been settled. After a cancelled
    // question or a failed save Modified is still set, and the test below keeps the window and its
    // replay open.
    if (CheckFileToSave() && FFA && FFA->Graph == this)
        FFA->Graph = nullptr;
    if (FModel.Modified) {
        Event->ignore();
        return;
    }
    CloseReplayWindow();
    Event->accept();
}

void TFormKeloFAGraph::PlaceAxisDescriptions(int ClientWidth)
{
    // The bottom panel spans the client area.
    const int left = ClientWidth - LabelGraphAxisDesc->width();
    LabelGraphAxisDesc->move(left, 0);
    SpeedButtonGraphYAxisDesc->move(left, 1);
    SpeedButtonGraphXAxisDesc->move(left + SpeedButtonGraphYAxisDesc->width(), 1);
}

void TFormKeloFAGraph::ApplyResizeRules(int ClientWidth)
{
    if (!ComboBoxFileNameFAGraph || !LabelGraphAxisDesc)
        return;
    // The file name box takes what the tool bar leaves, once it knows where
    // it starts (a box too wide for a narrower window is moved out of sight
    // by the tool bar until it is made narrower: its place stays the same).
    if (ComboBoxFileNameFAGraph->isVisible())
        FComboLeft = ComboBoxFileNameFAGraph->mapTo(this, QPoint(0, 0)).x();
    // A negative start means the box has not been seen in place yet. With the box at 200 and a
    // window of 800 the width becomes 800 - 200 - 140 = 460; at a window width of 600 or less it
    // stays as it is.
    if (FComboLeft >= 0 && ClientWidth > FComboLeft + 400)
        ComboBoxFileNameFAGraph->setFixedWidth(ClientWidth - FComboLeft - 140);
    if (ClientWidth > 551)
        PlaceAxisDescriptions(ClientWidth);
}

void TFormKeloFAGraph::resizeEvent(QResizeEvent *Event)
{
    QMainWindow::resizeEvent(Event);
    ApplyResizeRules(Event->size().width());
    // While a replay runs, its position goes back to the left edge of the view, because the pixel
    // positions have changed with the width.
    if (TimerReplay && TimerReplay->isActive())
        FReplayPosition = static_cast<int>(std::lround(TimeMin()));
}

// ---- Series ------------------------------------------------------------------------------

uint32_t TFormKeloFAGraph::ElementColour(int ElementIndex) const
{
    // The substitute palette has 15 entries and repeats, so element 17 gets entry 2. It also
    // serves when there is no cycle table to ask for a colour.
    if (FAltColours || !FFA || !FFA->CycleTab)
        return GraphAltPalette[ElementIndex % 15];
    return FFA->CycleTab->GetElemColor(ElementIndex);
}

TSignalPlottable *TFormKeloFAGraph::Plottable(int SeriesIndex) const
{
    if (SeriesIndex < 0 || SeriesIndex >= static_cast<int>(FPlottables.size()))
        return nullptr;
    return FPlottables[static_cast<size_t>(SeriesIndex)];
}

void TFormKeloFAGraph::SyncPlottables()
{
    // The plottables of the series shown before are taken again, each set
    // to its new series; only those beyond the new count go and only the
    // missing ones are made (the chart's lists and legend are costly to
    // change one plottable at a time).
    const size_t wanted = FModel.Elements.size() + FModel.Temps.size() + (FModel.Door ? 1 : 0);
    // Emptied before plottables are removed, because the chart deletes a removed plottable and the
    // bundle draws from this list through its reference.
    FSeriesToDraw.clear();
    // The 2 stands for the placeholders. With 88 elements, a door and 8 temperature series, 97 are
    // wanted, so removal from the back stops at 99 entries.
    while (FPlottables.size() > wanted + 2) {
        FAChart->removePlottable(FPlottables.back());
        FPlottables.pop_back();
    }
    size_t next = 2;
    auto add = [&](const TSignalSeriesModel::TSeries &s, TSeriesDrawStyle style) {
        TSignalPlottable *p = nullptr;
        if (next < FPlottables.size()) {
            p = FPlottables[next];
        } else {
            p = new TSignalPlottable(FAChart->xAxis, FAChart->yAxis);
            FPlottables.push_back(p);
        }
        ++next;
        // The name is compared first because the usual case, another file of the same area, leaves
        // it unchanged.
        if (p->name() != Q(s.Name))
            p->setName(Q(s.Name));
        p->Data = s.Data.get();
        p->Style = style;
        p->Marks = false;
        p->PointerStyle = s.PointerStyle;
        p->setPen(QPen(ToQColor(s.Colour)));
        p->setVisible(s.Active);
        FSeriesToDraw.push_back(p);
    };
    // The order elements, door, temperatures fixes the series numbers: 88 elements are series 2 to
    // 89, the door is 90 and the temperatures start at 91. Code that turns a series number into an
    // element depends on the elements coming first.
    for (const auto &s : FModel.Elements)
        add(s, FFastLines ? TSeriesDrawStyle::Line : TSeriesDrawStyle::Points);
    if (FModel.Door)
        add(*FModel.Door, TSeriesDrawStyle::Stairs);
    for (const auto &s : FModel.Temps)
        add(s, TSeriesDrawStyle::Stairs);
}

void TFormKeloFAGraph::ApplySeriesAppearance()
{
    const int count = FModel.ElementSeriesCount();
    for (int i = 0; i < count; ++i) {
        TSignalSeriesModel::TSeries &s = FModel.Elements[static_cast<size_t>(i)];
        s.Colour = ElementColour(i);
        // The fallback number is the position plus one; where a cycle table exists, the element's
        // Group replaces it.
        int number = i + 1;
        if (FFA && FFA->CycleTab)
            if (const TKeloCycleTabElem *e = FFA->CycleTab->GetElem(i))
                number = static_cast<int>(e->Group);
        // The second addition keeps the result between 0 and 7 when the number exceeds the count:
        // for a count of 10 and number 12, -2 % 8 is -2, plus 8 gives 6.
        s.PointerStyle = ((count - number) % 8 + 8) % 8;
        // ToggleColours does not call SyncPlottables, so existing plottables are changed here
        // directly. When the series are new, the plottable may still be missing or belong to an
        // earlier series; SyncPlottables sets it afterwards.
        if (TSignalPlottable *p = Plottable(i + 2)) {
            p->setPen(QPen(ToQColor(s.Colour)));
            p->PointerStyle = s.PointerStyle;
        }
    }
}

void TFormKeloFAGraph::CreateAllChartSeries(TKeloFA *FA, bool FastLines, bool WithDoorAndTemps)
{
    FFastLines = FastLines;
    const int elements = FA && FA->CycleTab ? FA->CycleTab->ElemCount : 0;
    const bool eightBit = FA && FA->DataByteCount == 1;
    ShowLegendColumn(!FastLines);
    FModel.ClearSeries();
    if (FA) {
        try {
            FModel.CreateElementSeries(elements, eightBit);
            if (WithDoorAndTemps)
                FModel.CreateDoorAndTemps(FA->SensorCount);
        } catch (const std::exception &e) {
            ShowWarningMsg(e.what());
        }
    }
    // The model's colours and pointer styles come first, because SyncPlottables copies them to the
    // plottables and RebuildChecklist colours the lines with them.
    ApplySeriesAppearance();
    SyncPlottables();
    FEightBitData = eightBit;
    // One byte per value gives a scale up to 255, two bytes one up to 4095.
    SetLeftAxisRange(0, FEightBitData ? 255 : 4095);
    RebuildChecklist();
    SpeedButtonMarks->setEnabled(FastLines);
    ReplotChart();
}

void TFormKeloFAGraph::RebuildChecklist()
{
    // Held while items are changed, so the itemChanged handler ignores them. Both ways out of this
    // method clear it; if it stayed set, the user's ticks would have no effect.
    FFillingChecklist = true;
    if (!FFA || !FFA->CycleTab) {
        CheckListBoxChannels->clear();
        FChecklistTextWidth = -1;
        FFillingChecklist = false;
        return;
    }
    struct TLine {
        QString Text;
        int Element;
        uint32_t Colour;
    };
    std::vector<TLine> lines;
    const TKeloCycleTab &tab = *FFA->CycleTab;
    const int count = tab.ElemCount;
    for (int k = 0; k < count; ++k) {
        // Lines run from the highest Group down to 1, and a number no element has is skipped. For
        // three elements with Groups 2, 3 and 1 the lines show elements 1, 0 and 2.
        const int wanted = count - k;
        int index = -1;
        for (int i = 0; i < count; ++i)
            if (static_cast<int>(tab.GetElem(i)->Group) == wanted) {
                index = i;
                break;
            }
        if (index < 0)
            continue;
        const TKeloCycleTabElem &e = *tab.GetElem(index);
        const char kind = tab.GetElemKindChar(index);
        std::string text = Hex2(e.GetAddress()) + ((e.GetFlags() & 0x80) ? "- " : "+") + "  " + Hex2(e.ElemNo) +
                           " " + "  " + std::string(1, kind);
        if (kind == 'I' || kind == ' ')
            text += " ";
        text += "  " + tab.GetElemName(index);
        lines.push_back({Q(text), index,
                         FModel.Elements.size() > size_t(index) ? FModel.Elements[size_t(index)].Colour : 0});
    }
    // The same lines as before (a file of the same area opened again) stay
    // where they are and are ticked again: making them anew would have the
    // list lay itself out and repaint while the next file is read.
    bool same = CheckListBoxChannels->count() == static_cast<int>(lines.size());
    for (int line = 0; same && line < CheckListBoxChannels->count(); ++line) {
        const QListWidgetItem *item = CheckListBoxChannels->item(line);
        same = item->text() == lines[size_t(line)].Text && item->data(Qt::UserRole).toInt() == lines[size_t(line)].Element;
    }
    if (!same) {
        CheckListBoxChannels->clear();
        // Marks the stored text width as out of date, so FitLeftPanel measures the new lines.
        FChecklistTextWidth = -1;
        for (const TLine &l : lines) {
            auto *item = new QListWidgetItem(l.Text, CheckListBoxChannels);
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            // Line and element numbers differ because of the sorting, so the element is stored
            // with the item. TickChecklistLine, LegendMarkers and the click handler read it from
            // there.
            item->setData(Qt::UserRole, l.Element);
            item->setSizeHint(QSize(0, ChecklistItemHeight));
        }
    } else {
        // As a list made anew: nothing chosen, the first line at the top.
        if (CheckListBoxChannels->currentItem())
            CheckListBoxChannels->setCurrentItem(nullptr);
        if (CheckListBoxChannels->verticalScrollBar()->value() != 0)
            CheckListBoxChannels->scrollToTop();
    }
    for (int line = 0; line < CheckListBoxChannels->count(); ++line) {
        QListWidgetItem *item = CheckListBoxChannels->item(line);
        if (item->checkState() != Qt::Checked)
            item->setCheckState(Qt::Checked);
        const QColor colour = ToQColor(lines[size_t(line)].Colour);
        if (!same || item->foreground().color() != colour)
            item->setForeground(colour);
    }
    FFillingChecklist = false;
    FitLeftPanel();
    ChartLegend->update();
}

void TFormKeloFAGraph::ShowLegendColumn(bool Points)
{
    PanelDummy->setVisible(Points);
    FitLeftPanel();
    // The caption moves 20 pixels to the right together with the list, which is the width of the
    // legend column.
    LabelLeftUpper->setContentsMargins(Points ? 40 : 20, 0, 0, 0);
    ChartLegend->update();
}

void TFormKeloFAGraph::FitLeftPanel()
{
    // Asks whether the column was hidden on purpose. isVisible would also be false while the
    // window has not been shown yet, and the panel would come out too narrow.
    const bool points = !PanelDummy->isHidden();
    int width = points ? 149 : 129;
    // Those widths hold the lines in the Windows suite's small font; in a larger one the
    // panel grows until the element names are whole.
    // Measured again only when the lines or the font changed: the same 88 lines of the
    // next file of an area, measured twice at every open, were a good part of opening it.
    if (FChecklistTextWidth < 0 || FChecklistTextFont != CheckListBoxChannels->font()) {
        FChecklistTextFont = CheckListBoxChannels->font();
        const QFontMetrics metrics = CheckListBoxChannels->fontMetrics();
        FChecklistTextWidth = 0;
        for (int line = 0; line < CheckListBoxChannels->count(); ++line)
            FChecklistTextWidth =
                std::max(FChecklistTextWidth, metrics.horizontalAdvance(CheckListBoxChannels->item(line)->text()));
    }
    const int text = FChecklistTextWidth;
    if (text > 0) {
        const int tick = CheckListBoxChannels->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, CheckListBoxChannels);
        // Adds up what a line needs beside its text: the tick box, the margin, the frame on both
        // sides, the scroll bar even when it is not showing, and the legend column if there is
        // one.
        const int needed = text + tick + ChecklistLineMargin + 2 * CheckListBoxChannels->frameWidth() +
                           CheckListBoxChannels->verticalScrollBar()->sizeHint().width() +
                           (points ? PanelDummy->width() : 0);
        width = std::max(width, needed);
    }
    // Setting the width starts a new layout of the window, so it is left out when the panel
    // already has it.
    if (PanelLeft->width() != width || PanelLeft->minimumWidth() != width)
        PanelLeft->setFixedWidth(width);
}

bool TFormKeloFAGraph::LegendColumnShown() const
{
    return !PanelDummy->isHidden();
}

std::vector<TLegendMarker> TFormKeloFAGraph::LegendMarkers() const
{
    std::vector<TLegendMarker> markers;
    if (FFastLines)
        return markers;
    // Line positions as the list shows them, moved into the column.
    const QWidget *viewport = CheckListBoxChannels->viewport();
    // List viewport and legend column may begin at different heights in the panel; the difference
    // carries a line's centre from one into the other.
    const int shift = viewport->mapTo(PanelLeft, QPoint(0, 0)).y() - ChartLegend->mapTo(PanelLeft, QPoint(0, 0)).y();
    for (int line = 0; line < CheckListBoxChannels->count(); ++line) {
        const int element = FFA ? CheckListBoxChannels->item(line)->data(Qt::UserRole).toInt() : line;
        if (element < 0 || element >= FModel.ElementSeriesCount())
            continue;
        const QRect r = CheckListBoxChannels->visualItemRect(CheckListBoxChannels->item(line));
        const int centre = r.top() + r.height() / 2 + shift;
        // A marker reaches Radius pixels beyond its centre, so lines scrolled just out of view are
        // kept: in a column 300 high, centres from -3 to 303 still paint something.
        if (centre < -TGraphLegendColumn::Radius || centre > ChartLegend->height() + TGraphLegendColumn::Radius)
            continue;
        const TSignalSeriesModel::TSeries &s = FModel.Elements[static_cast<size_t>(element)];
        markers.push_back({line, element, centre, s.Colour, s.PointerStyle});
    }
    return markers;
}

void TFormKeloFAGraph::TickChecklistLine(int Line, bool Ticked)
{
    if (!CheckListBoxChannels->item(Line))
        return;
    int element = Line;
    if (FFA)
        element = CheckListBoxChannels->item(Line)->data(Qt::UserRole).toInt();
    if (element < 0 || element >= FModel.ElementSeriesCount())
        return;
    // Stored in the model as well as in the plottable, since SyncPlottables takes the visibility
    // from here when it sets the plottables again.
    FModel.Elements[static_cast<size_t>(element)].Active = Ticked;
    if (TSignalPlottable *p = Plottable(element + 2))
        p->setVisible(Ticked);
    // The item may have been ticked by the user already or the call may come from code; setting
    // the state under the flag makes both end alike without entering this method a second time.
    FFillingChecklist = true;
    CheckListBoxChannels->item(Line)->setCheckState(Ticked ? Qt::Checked : Qt::Unchecked);
    FFillingChecklist = false;
    ReplotChart();
}

// ---- Recording ------------------------------------------------------------------------------

bool TFormKeloFAGraph::AddSignalValue(int ElementIndex, int Value, bool NewCycle)
{
    // A graph that is on screen takes no values, and neither does a recording that has reached its
    // time stamp limit; the caller gets false in both cases.
    if (isVisible() || FTimeStampLimitReached)
        return false;
    // No series takes a value beyond the last cycle whose time stamp fits;
    // the first value refused ends the recording, which so keeps whole cycles.
    if (!FModel.AddingStopped && FModel.SampleCount < FModel.MaxSamples && ElementIndex >= 0 &&
        ElementIndex < FModel.ElementSeriesCount() &&
        static_cast<int64_t>(FModel.Elements[static_cast<size_t>(ElementIndex)].Data->Count()) >=
            RecordableCycleCount(RecordingCycleTime())) {
        // From here on, element values, door states and sensor temperatures are turned away alike,
        // and TakeTimeStampLimitNotice has a message to hand out.
        FTimeStampLimitReached = true;
        return false;
    }
    try {
        return FModel.AddSignalValue(ElementIndex, Value, NewCycle);
    } catch (const std::exception &e) {
        // The failure is shown in the status bar and reported as false, so the exception does not
        // reach the code that delivers the values.
        StatusBarFAGraph->showMessage(Q(e.what()));
        return false;
    }
}

void TFormKeloFAGraph::AddDoorStatus(uint8_t State)
{
    if (!FTimeStampLimitReached)
        FModel.AddDoorStatus(State);
}

void TFormKeloFAGraph::AddSenTemp(uint8_t SensorIndex, uint8_t Temperature)
{
    if (!FTimeStampLimitReached)
        FModel.AddSenTemp(SensorIndex, Temperature);
}

uint32_t TFormKeloFAGraph::RecordingCycleTime() const
{
    if (!FFA)
        return 0;
    // An area on a serial link is saved with the cycle time measured for it.
    return dynamic_cast<const TKeloFACom *>(FFA) ? FMeasuredCycleTimeUs : FFA->CycleTime;
}

bool TFormKeloFAGraph::TakeTimeStampLimitNotice(std::string &Text)
{
    // The text is given out once: the first call after the limit returns true and sets the flag,
    // later calls return false, so a caller may ask repeatedly.
    if (!FTimeStampLimitReached || FTimeStampLimitTold)
        return false;
    FTimeStampLimitTold = true;
    const uint32_t cycleTime = RecordingCycleTime();
    char b[400];
    // The cycle time is in microseconds: 40000 cycles at 5000 are reported as 3.3 minutes and 5.0
    // ms.
    std::snprintf(b, sizeof b,
                  "The recording stopped after %d cycles (%.1f minutes): at a cycle time of %.1f ms the time "
                  "stamps of a signal file end there. Everything recorded so far is kept and can be saved.",
                  FModel.MaxSeriesCount(), FModel.MaxSeriesCount() * (cycleTime / 60e6), cycleTime / 1000.0);
    // Which recording: the graph's caption names the area and its port.
    Text = windowTitle().toStdString() + ":\n" + b;
    return true;
}

void TFormKeloFAGraph::CorrectSeries()
{
    FModel.CorrectSeries();
}

void TFormKeloFAGraph::AutoScaleIfPossible()
{
    // Waiting events are handled before the visibility test, so a show or close request still in
    // the queue counts. Scaling is left to recordings below 1000 samples.
    ProcessMessages();
    if (isVisible() && MaxSeriesCount() < 1000)
        ActionAutoScaleAllExecute();
}

std::string TFormKeloFAGraph::RecordingFillText() const
{
    // Without a limit there is nothing to divide by. Otherwise 5000 of 40001 samples give 12.4997,
    // shown as "12%".
    if (FModel.MaxSamples <= 0)
        return "0%";
    return std::to_string(RoundHalfEven(100.0 * FModel.SampleCount / FModel.MaxSamples)) + "%";
}

// ---- Texts --------------------------------------------------------------------------------

std::string TFormKeloFAGraph::FileVersionText() const
{
    // The numbers are those of the save dialog's filters. 6, which the dialog proposes, is shown
    // as a letter, 1 to 5 as digits, and others as nothing.
    if (FFileVersion == 6)
        return "D";
    if (FFileVersion >= 1 && FFileVersion <= 5)
        return std::to_string(FFileVersion);
    return "";
}

std::string TFormKeloFAGraph::ElemCombText() const
{
    if (!FFA || !FFA->CycleTab)
        return "";
    // The description is preferred to the short name, and a short name of "0" counts as none.
    // ElemCombLongText instead joins both as "name (description)".
    if (!FFA->CycleTab->Description.empty())
        return FFA->CycleTab->Description;
    if (FFA->CycleTab->ShortName.str() != "0")
        return FFA->CycleTab->ShortName.str();
    return "";
}

std::string TFormKeloFAGraph::ElemCombLongText() const
{
    if (!FFA || !FFA->CycleTab)
        return "";
    std::string s = FFA->CycleTab->ShortName.str() == "0" ? std::string() : FFA->CycleTab->ShortName.str();
    if (!s.empty() && !FFA->CycleTab->Description.empty())
        s += " (" + FFA->CycleTab->Description + ")";
    return s;
}

std::string TFormKeloFAGraph::CycleTimeText() const
{
    char b[32];
    std::snprintf(b, sizeof b, "%.2f", FCycleTimeSec * 1000);
    return std::string(b) + "ms";
}

void TFormKeloFAGraph::UpdateStatusBar(TKeloFA *FA)
{
    if (!FA)
        return;
    const std::string text = GetMsg(FMsgs, 36) + " " + ElemCombText() + "    " + GetMsg(FMsgs, 1) +
                             std::to_string(FModel.LastSeriesIndex() - 1) + "    " + GetMsg(FMsgs, 2) +
                             std::to_string(FModel.ElementSeriesCount() ? MinSeriesCount() : 0) + "    " +
                             GetMsg(FMsgs, 3) + CycleTimeText() + "    " + GetMsg(FMsgs, 57) + FileVersionText();
    StatusBarFAGraph->showMessage(Q(text));
}

std::string TFormKeloFAGraph::StatusText() const
{
    return StatusBarFAGraph->currentMessage().toStdString();
}

std::string TFormKeloFAGraph::XAxisDescCaption() const
{
    return SpeedButtonGraphXAxisDesc->text().toStdString();
}

std::string TFormKeloFAGraph::YAxisDescCaption() const
{
    return SpeedButtonGraphYAxisDesc->text().toStdString();
}

QString TFormKeloFAGraph::ChecklistLineText(int Line) const
{
    const QListWidgetItem *item = CheckListBoxChannels->item(Line);
    return item ? item->text() : QString();
}

int TFormKeloFAGraph::ChecklistElement(int Line) const
{
    const QListWidgetItem *item = CheckListBoxChannels->item(Line);
    return item ? item->data(Qt::UserRole).toInt() : -1;
}

int TFormKeloFAGraph::ChecklistCount() const
{
    return CheckListBoxChannels->count();
}

// ---- Axes -----------------------------------------------------------------------------------

double TFormKeloFAGraph::TimeMin() const { return FAChart->xAxis->range().lower; }
double TFormKeloFAGraph::TimeMax() const { return FAChart->xAxis->range().upper; }
double TFormKeloFAGraph::ValueMin() const { return FAChart->yAxis->range().lower; }
double TFormKeloFAGraph::ValueMax() const { return FAChart->yAxis->range().upper; }

// Returns 0 for a series that does not exist, so it can be asked without checking first.
// PointCount(2), the first element's count, serves throughout this code as the test for whether
// there is data to show.
int TFormKeloFAGraph::PointCount(int SeriesIndex) const
{
    const TSignalPlottable *p = Plottable(SeriesIndex);
    return p && p->Data ? static_cast<int>(p->Data->Count()) : 0;
}

bool TFormKeloFAGraph::SeriesActive(int SeriesIndex) const
{
    const TSignalPlottable *p = Plottable(SeriesIndex);
    return p && p->visible();
}

uint32_t TFormKeloFAGraph::SeriesColour(int SeriesIndex) const
{
    const TSignalPlottable *p = Plottable(SeriesIndex);
    if (!p)
        return 0;
    const QColor c = p->pen().color();
    return uint32_t(c.red()) | (uint32_t(c.green()) << 8) | (uint32_t(c.blue()) << 16);
}

bool TFormKeloFAGraph::SetBottomAxisRange(double Min, double Max)
{
    // An empty or reversed range is refused and the axis keeps the one it has. The chart is not
    // redrawn here; that is up to the caller.
    if (Min >= Max)
        return false;
    FAChart->xAxis->setRange(Min, Max);
    return true;
}

bool TFormKeloFAGraph::SetLeftAxisRange(double Min, double Max)
{
    if (Min >= Max)
        return false;
    FAChart->yAxis->setRange(Min, Max);
    return true;
}

void TFormKeloFAGraph::ReplotChart()
{
    // Queued, so several requests within one event are drawn once. The picture is not yet up to
    // date when this returns; code that needs it at once calls replot on the chart directly.
    FAChart->replot(QCustomPlot::rpQueuedReplot);
}

void TFormKeloFAGraph::SetWaitCursor(bool On)
{
    // Qt keeps override cursors on a stack, so each call with true needs one with false. A return
    // in between would leave the wait cursor on for the whole application.
    if (On)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

// ---- Saving ---------------------------------------------------------------------------------

void TFormKeloFAGraph::ActionSaveSignalFileExecute()
{
    if (MaxSeriesCount() < 1) {
        ShowInfoMsg(GetMsg(FMsgs, 34));
        return;
    }
    // An area no signal file can describe is refused before a folder or a file is made;
    // the recording stays here, unsaved, so that closing still asks about it.
    if (const std::string why = RecordingUnsavableReason(FFA); !why.empty()) {
        ShowErrorMsg(why + "\r\n\r\nThe recording stays in this window; it is not saved.");
        return;
    }
    EnsureLastSignalFolder();
    std::string folder = KeloIni ? KeloIni->LastSignalFolder : std::string();
    const std::string today = GetDateStampYYYYMMDD();
    {
        std::string trimmed = folder;
        // A path ending in a slash has an empty file name part in std::filesystem, so the slashes
        // go first; otherwise the last folder could not be compared with today's date stamp.
        while (!trimmed.empty() && (trimmed.back() == '/' || trimmed.back() == '\\'))
            trimmed.pop_back();
        const fs::path p(trimmed);
        const std::string last = p.filename().string();
        if (last != today) {
            // A folder named after another day is replaced by one for today beside it; any other
            // folder gets today's as a subfolder. So recordings are kept by day without day
            // folders being nested in each other.
            if (IsValidDateStamp(last))
                folder = (p.parent_path() / today).string() + "/";
            else
                folder = (fs::path(folder) / today).string() + "/";
            std::error_code ec;
            if (!folder.empty() && !fs::exists(folder, ec)) {
                if (AskYesNo(GetMsg(FMsgs, 56) + folder + GetMsg(FMsgs, 61)))
                    fs::create_directories(folder, ec);
            }
            if (KeloIni)
                KeloIni->LastSignalFolder = folder;
        }
    }
    std::error_code ec;
    // Also catches the case that the user declined to create the folder or that creating it
    // failed; the proposal then goes to the data folder.
    if (!fs::is_directory(folder, ec)) {
        folder = DataFolder;
        if (KeloIni)
            KeloIni->LastSignalFolder = folder;
    }
    std::string proposal;
    // The second condition marks a recording window: it proposes the next free-running name for
    // the area's number, while a graph loaded from a file proposes a copy of that file's name.
    if (FFA && FFA->Window && !ActionToggleGraphStyle->isEnabled())
        proposal = NextRecordingFileName(folder, ".*", static_cast<uint8_t>(FFA->Info.Id & 0xFF));
    else
        proposal = GetMsg(FMsgs, 59) + FileNamePart(ComboBoxFileNameFAGraph->currentText().toStdString());

    std::string fileName = (fs::path(folder) / proposal).string();
    int filterIndex = 6;
    bool confirmed = false;
    if (SaveDialogHook) {
        confirmed = SaveDialogHook(fileName, filterIndex);
    } else if (UnattendedRun::IsOn()) {
        // A program being stopped shows no dialog that nobody confirms.
        UnattendedRun::Tell(GetMsg(FMsgs, 15), "the recording is not saved: nobody is at the screen to confirm its file " +
                                                   fileName + ".");
    } else {
        QFileDialog dialog(this, Q(GetMsg(FMsgs, 15)), Q(folder));
        FitFileDialog(dialog);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix("DXR");
        // SaveSignalFile asks about an existing file itself; leaving the dialog's question on
        // would ask twice.
        dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
        ApplyFileFilter(&dialog, SignalSaveFilter, 6);
        dialog.selectFile(Q(proposal));
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
            fileName = dialog.selectedFiles().first().toStdString();
            // The position in the filter list, counted from 1, is the file version passed on to
            // SaveSignalFile: picking the third filter writes version 3.
            filterIndex = static_cast<int>(dialog.nameFilters().indexOf(dialog.selectedNameFilter())) + 1;
            confirmed = true;
        }
    }
    if (confirmed) {
        ProcessMessages();
        SaveSignalFile(fileName, filterIndex);
    }
}

bool TFormKeloFAGraph::SaveSignalFile(const std::string &FileName, int Version)
{
    if (!FFA)
        return false;
    FMaxCount = MaxSeriesCount();
    if (FMaxCount == 0)
        return false;
    std::error_code ec;
    if (fs::exists(FileName, ec) && !AskYesNo(GetMsg(FMsgs, 18) + FileName + " ?"))
        return false;
    ProcessMessages();
    if (KeloIni)
        KeloIni->LastSignalFolder = fs::path(FileName).parent_path().string() + "/";
    const bool fastLines = FFastLines;
    std::string errorText;
    bool written = false;
    // Nothing between here and the matching call returns, and exceptions from the writing are
    // caught, so the wait cursor is taken off again on success and failure.
    SetWaitCursor(true);
    try {
        written = WriteSignalFile(FileName, Version, errorText);
        if (written) {
            if (ComboBoxFileNameFAGraph->findText(Q(FileName)) < 0)
                ComboBoxFileNameFAGraph->addItem(Q(FileName));
            ComboBoxFileNameFAGraph->setCurrentIndex(ComboBoxFileNameFAGraph->findText(Q(FileName)));
            setWindowTitle(Q(CaptionPrefix + GraphTexts[2] + " " + FileNamePart(FileName)));
            UpdateStatusBar(FFA);
            FCurrentFileName = ComboBoxFileNameFAGraph->currentText().toStdString();
        }
    } catch (const std::exception &e) {
        errorText = e.what();
        written = false;
    }
    SetWaitCursor(false);
    ActionSaveSignalFile->setEnabled(!written);
    // Only a recording that reached its file counts as saved; after a failed
    // save the next close asks again.
    if (written)
        FModel.Modified = false;
    // A recording window loads the file it has just written and so turns into a file graph.
    // Modified is cleared beforehand, otherwise OpenSignalFile would ask to save the same
    // recording again.
    if (written && fs::exists(FileName, ec) && !ActionToggleGraphStyle->isEnabled())
        OpenSignalFile(FileName, fastLines);
    if (!errorText.empty())
        ShowErrorMsg(errorText);
    return written;
}

bool TFormKeloFAGraph::WriteSignalFile(const std::string &FileName, int Version, std::string &ErrorText)
{
    const bool ok = WriteSignalFileData(FileName, Version, FFA, FModel, FEightBitData, FMeasuredCycleTimeUs, ErrorText);
    // A failed write leaves the version shown in the status bar and the file details as it was.
    if (ok)
        FFileVersion = Version;
    return ok;
}

bool TFormKeloFAGraph::CheckFileToSave()
{
    // True tells the caller it may discard the present series, false that it must stop. Answering
    // No clears Modified, so the series then count as given up and the question does not come
    // again.
    if (!FModel.Modified)
        return true;
    std::string question = GetMsg(FMsgs, 32);
    if (FFA) {
        const uint32_t id = FFA->Info.Id;
        // The three lower bytes of the id are written as separate pairs: 0x010203 appears as "01
        // 02 03".
        question = FFA->Info.Name.str() + " " + Hex2(id >> 16) + " " + Hex2(id >> 8) + " " + Hex2(id) + "\n\r" +
                   question;
    }
    switch (AskYesNoCancel(question)) {
    case mrYes:
        // Going on is right only when the recording really reached a file: a
        // cancelled dialog or a failed write keeps it unsaved.
        ActionSaveSignalFileExecute();
        return !FModel.Modified;
    case mrNo:
        FModel.Modified = false;
        return true;
    default:
        return false;
    }
}

// ---- Opening ---------------------------------------------------------------------------------

void TFormKeloFAGraph::ActionLoadSignalFileExecute()
{
    EnsureLastSignalFolder();
    std::string fileName = FileNamePart(ComboBoxFileNameFAGraph->currentText().toStdString());
    const std::string folder = KeloIni ? KeloIni->LastSignalFolder : DataFolder;
    bool points = KeloIni && KeloIni->PreferPointedCharts;
    bool confirmed = false;
    if (OpenDialogHook) {
        confirmed = OpenDialogHook(fileName, points);
    } else if (!(KeloIni && KeloIni->PreferDefaultOpenDlg)) {
        TFormKeloOpenSigFile *dialog = OpenSigFileDialog();
        dialog->SetDirectory(folder);
        dialog->ChosenFileName = fileName;
        if (dialog->exec() != QDialog::Accepted)
            return;
        if (KeloIni)
            KeloIni->LastSignalFolder = dialog->CurrentFolder + "/";
        OpenSignalFile(dialog->ChosenFileName, !dialog->GetPointsChecked());
        return;
    } else {
        QFileDialog dialog(this, Q(GetMsg(FMsgs, 17)), Q(folder));
        FitFileDialog(dialog);
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setDefaultSuffix("DXR");
        ApplyFileFilter(&dialog, SignalOpenFilter, 1);
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
            fileName = dialog.selectedFiles().first().toStdString();
            const bool dxrEntry = dialog.nameFilters().indexOf(dialog.selectedNameFilter()) == 0;
            const bool prefer = KeloIni && KeloIni->PreferPointedCharts;
            // The first filter entry opens in the preferred style and the others in the opposite
            // one: if points are preferred, the first gives points and the rest give lines.
            points = dxrEntry ? prefer : !prefer;
            confirmed = true;
        }
    }
    if (!confirmed)
        return;
    ProcessMessages();
    LoadSignalFile(fileName, !points);
}

bool TFormKeloFAGraph::LoadSignalFile(const std::string &FileName, bool FastLines)
{
    std::error_code ec;
    if (!fs::exists(FileName, ec)) {
        ShowWarningMsg(GetMsg(FMsgs, 58) + FileName);
        return false;
    }
    const bool ok = OpenSignalFile(FileName, FastLines);
    if (isVisible())
        FAChart->setFocus();
    return ok;
}

// While a large old signal file is read, the process window shows how far it
// has come and Esc or its close button stop the reading; the graph takes no
// input meanwhile.
class TFormKeloFAGraph::TReadProgress {
public:
    static constexpr long long FromBytes = 4LL << 20;

    TReadProgress(TFormKeloFAGraph *Graph, const std::string &FileName) : graph_(Graph)
    {
        std::error_code ec;
        // file_size reports an error through ec and returns a huge number, so the size test alone
        // would let an unreadable file pass as large. On this return shown_ stays false, and the
        // destructor and Function then do nothing.
        if (IsDxrFileName(FileName) || fs::file_size(FileName, ec) <= static_cast<uintmax_t>(FromBytes) || ec)
            return;
        shown_ = true;
        // A request left over from an earlier operation would otherwise cancel this reading at its
        // first progress call.
        ProcessAbortRequested = false;
        ShowProcessWindow(graph_->windowTitle().toStdString(), GetMsg(graph_->FMsgs, 17), true);
        UpdateProcessWindow(FileNamePart(FileName), "Press <Esc> to cancel.");
        ProcessWin->ProgressBar->setMaximum(100);
        // Must be set before the messages below are run, since one of them may try to close the
        // window or open another file; closeEvent and OpenSignalFile look at it.
        graph_->FReading = true;
        graph_->setEnabled(false);
        ProcessMessages();
        since_.start();
    }
    ~TReadProgress()
    {
        if (!shown_)
            return;
        // Runs when the block in OpenSignalFile ends, whatever the result, so the window takes
        // input again before a message box about the outcome appears.
        CloseProcessWindow();
        graph_->setEnabled(true);
        graph_->FReading = false;
    }
    TReadProgress(const TReadProgress &) = delete;
    TReadProgress &operator=(const TReadProgress &) = delete;

    TSignalReadProgress Function()
    {
        // An empty function tells the reader that nobody wants progress. It is returned for small
        // files and DXR files.
        if (!shown_)
            return {};
        // The function holds a pointer to this object, so the object has to outlive the reading;
        // OpenSignalFile keeps both in one block.
        return [this](long long Done, long long Total) {
            // Bar and messages are handled at most every 50 milliseconds, so that reporting does
            // not slow down the reading. Running the messages is what lets Esc or a close request
            // reach the abort flag.
            if (since_.elapsed() >= 50) {
                if (ProcessWin && Total > 0)
                    ProcessWin->ProgressBar->setValue(static_cast<int>(Done * 100 / Total));
                ProcessMessages();
                since_.restart();
            }
            // Checked at each call, not just at the 50 millisecond steps. False makes the reader
            // stop, and the result is then handled as Cancelled.
            return !ProcessAbortRequested && !AppTerminating;
        };
    }

private:
    TFormKeloFAGraph *graph_;
    bool shown_ = false;
    QElapsedTimer since_;
};

bool TFormKeloFAGraph::OpenSignalFile(const std::string &FileName, bool FastLines)
{
    // Not while a file is being read into this window.
    if (FReading)
        return false;
    TimerReplay->stop();
    SpeedButtonPlay->setEnabled(true);
    // An empty or blank name, as the file box may hold, is treated as a request for a new, empty
    // graph.
    if (!(FileName > " ")) {
        ActionNewExecute();
        return false;
    }
    if (!CheckFileToSave())
        return false;
    std::error_code ec;
    // A name with wildcards stands for a pattern and not for one file, so it is reported as not
    // found.
    if (!fs::exists(FileName, ec) || FileName.find_first_of("*?") != std::string::npos) {
        ShowWarningMsg(GetMsg(FMsgs, 58) + FileName);
        return false;
    }
    SpeedButtonMarks->setChecked(false);
    SpeedButtonMeasure->setChecked(false);
    LabelMeasure->setVisible(false);
    FMarksVisible = false;
    // A new file starts without cursor line: the overlay shares the chart's buffer again.
    if (!FAChart->selectionRect()->isActive()) {
        FCursorLine->setVisible(false);
        FCursorX = -1;
        FAChart->layer("overlay")->setMode(QCPLayer::lmLogical);
    }
    // The chart is drawn anew once the file is read: the window's pending
    // messages run, but the picture they would repaint is about to go.
    struct TChartPaintPause {
        QWidget *Chart;
        bool Was;
        explicit TChartPaintPause(QWidget *C) : Chart(C), Was(C->updatesEnabled()) { Chart->setUpdatesEnabled(false); }
        ~TChartPaintPause() { End(); }
        void End()
        {
            if (Chart)
                Chart->setUpdatesEnabled(Was);
            // Makes a second call harmless: End is called early, before message boxes, and once
            // more by the destructor, which also covers the early returns.
            Chart = nullptr;
        }
    } pause(FAChart);
    ProcessMessages();
    if (KeloIni)
        KeloIni->LastSignalFolder = fs::path(FileName).parent_path().string() + "/";

    // The file is read into local objects, so a cancelled or failed reading leaves the series on
    // screen as they were.
    TSignalSeriesModel model;
    TSignalFileContent content;
    std::string errorText;
    SetWaitCursor(true);
    TSignalReadResult result;
    {
        // The inner block ends the progress object before the result is handled; its destructor
        // closes the process window and enables this one again.
        TReadProgress progress(this, FileName);
        result = ReadSignalFileData(FileName, model, content, errorText, progress.Function());
    }
    SetWaitCursor(false);
    pause.End();   // message boxes may follow
    switch (result) {
    case TSignalReadResult::Cancelled:
        return false;
    case TSignalReadResult::DxrNotOpened:
        ShowErrorMsg(GetMsg(FMsgs, 72) + FileName + GetMsg(FMsgs, 73));
        return false;
    case TSignalReadResult::MetadataNotRead:
        ShowErrorMsg(GetMsg(FMsgs, 74) + FileName + GetMsg(FMsgs, 75));
        return false;
    case TSignalReadResult::NotASignalFile:
        // A damaged or foreign file is said to be so instead of passing as opened.
        ShowErrorMsg("File " + FileName + " is not a signal file.");
        return false;
    case TSignalReadResult::Failed:
        ShowErrorMsg(errorText);
        return false;
    case TSignalReadResult::Ok:
        break;
    }

    FFileVersion = content.FileVersion;
    FSavedView[2] = 0;
    // Flag 0x10 of the first element selects the 4095 scale, otherwise 255 applies. Rezooming
    // right after opening thus shows the full value range until another view is saved.
    FSavedView[3] = content.FA->CycleTab->ElemCount > 0 && (content.FA->CycleTab->GetElem(0)->Flags & 0x10) ? 4095 : 255;
    // The order matters: the replay window is closed and the old area's pointer to this graph
    // removed while FFA still refers to that area. The assignment to FFileFA below destroys the
    // area of a previously loaded file.
    CloseReplayWindow();
    if (FFA && FFA->Graph == this)
        FFA->Graph = nullptr;
    FFileFA = std::move(content.FA);
    FFA = FFileFA.get();
    FCycleTimeSec = FFA->CycleTime / 1000000.0;
    CycleCountInFile = content.CycleCountInFile;
    FModel.Modified = false;
    SpeedButtonGraphXAxisDesc->setText(Q(!FXIndexMode && FCycleTimeSec != 0 ? GraphTexts[0] : GraphTexts[1]));
    SpeedButtonGraphYAxisDesc->setText(Q(FYDigitalMode ? GraphTexts[4] : GraphTexts[3]));

    // The values read become the graph's series.
    FFastLines = FastLines;
    ShowLegendColumn(!FastLines);
    // From here until SyncPlottables the plottables still point at the old samples, so no messages
    // may be run and nothing drawn in between.
    FModel.Elements = std::move(model.Elements);
    FModel.Door = std::move(model.Door);
    FModel.Temps = std::move(model.Temps);
    FModel.ResetRecording(0, 0);
    FEightBitData = content.EightBit;
    ApplySeriesAppearance();
    SyncPlottables();
    RebuildChecklist();
    SpeedButtonMarks->setEnabled(FastLines);
    // ActionShowPlayFAWinExecute refuses an area whose Graph is set, so it has to be clear for a
    // replay of the new file.
    FFA->Graph = nullptr;

    if (content.IsDxr)
        MessageBoxText(content.InfoText, windowTitle().toStdString(), MB_OK);

    if (content.Lowest < content.Highest)
        SetLeftAxisRange(content.Lowest, content.Highest);
    const int points = PointCount(2);
    // Ranges count sample indices: 40000 points give 0 to 39999. QCustomPlot ignores a range
    // without length, so a file with one point or none leaves the axis as it was.
    FAChart->xAxis->setRange(0, points > 0 ? points - 1 : 0);
    if (ComboBoxFileNameFAGraph->findText(Q(FileName)) < 0)
        ComboBoxFileNameFAGraph->addItem(Q(FileName));
    ComboBoxFileNameFAGraph->setCurrentIndex(ComboBoxFileNameFAGraph->findText(Q(FileName)));
    setWindowTitle(Q(CaptionPrefix + GraphTexts[2] + " " + FileNamePart(FileName)));
    UpdateStatusBar(FFA);
    FCurrentFileName = ComboBoxFileNameFAGraph->currentText().toStdString();
    SetActionsForFileGraph(true);
    ReplotChart();
    const bool hasValues = FModel.ElementSeriesCount() > 0 && points > 0;
    ActionSaveSignalFile->setEnabled(hasValues);
    // False also means that a file was opened but has no values to show; the window then displays
    // that file with saving switched off.
    return hasValues;
}

void TFormKeloFAGraph::ActionNewExecute()
{
    TimerReplay->stop();
    SpeedButtonPlay->setEnabled(true);
    if (!CheckFileToSave())
        return;
    CloseReplayWindow();
    FModel.ClearSeries();
    // ClearSeries has dropped the samples, so the plottables that pointed at them are removed
    // before any redraw.
    SyncPlottables();
    FAChart->yAxis->setRange(0, 4095);
    FAChart->xAxis->setRange(0, 250);
    CycleCountInFile = 0;
    if (ComboBoxFileNameFAGraph->count() > 0)
        ComboBoxFileNameFAGraph->setCurrentIndex(0);
    CheckListBoxChannels->clear();
    FChecklistTextWidth = -1;
    StatusBarFAGraph->showMessage(" ");
    FModel.AddingStopped = false;
    ReplotChart();
}

void TFormKeloFAGraph::ActionToggleGraphStyleExecute()
{
    const std::string file = ComboBoxFileNameFAGraph->currentText().toStdString();
    std::error_code ec;
    if (file.empty() || !fs::exists(file, ec) || FModel.ElementSeriesCount() == 0)
        return;
    // Changing the style opens the file again, which resets both axes and the saved value range;
    // the present view is kept aside to be put back afterwards.
    const std::array<double, 4> view{TimeMin(), TimeMax(), ValueMin(), ValueMax()};
    OpenSignalFile(file, !FFastLines);
    FSavedView = view;
    ActionReZoomExecute();
    FSavedView = view;
    FAChart->setFocus();
}

// ---- Replay ------------------------------------------------------------------------------------

void TFormKeloFAGraph::CloseReplayWindow()
{
    if (!FPlayWindow)
        return;
    TGraphReplayTarget *w = FPlayWindow;
    // Cleared before closing, so a call coming back into this graph while the window closes finds
    // no window and does not close it twice.
    FPlayWindow = nullptr;
    w->CloseWindow();
}

void TFormKeloFAGraph::SetReplayStartFromView()
{
    // The left edge of the view is cut to a whole sample, 12.7 to 12, and held at the last sample.
    // Left of the data it may be negative; the timer passes on no values until the position
    // reaches 0.
    FReplayPosition = static_cast<int>(std::trunc(TimeMin()));
    if (FModel.ElementSeriesCount() > 0 && FReplayPosition >= PointCount(2))
        FReplayPosition = PointCount(2) - 1;
}

void TFormKeloFAGraph::ActionShowPlayFAWinExecute()
{
    TimerReplay->stop();
    SpeedButtonPlay->setEnabled(true);
    if (FPlayWindow) {
        FPlayWindow->ShowInFront();
        return;
    }
    if (PointCount(2) <= 0) {
        ShowInfoMsg(GetMsg(FMsgs, 34));
        return;
    }
    // An area whose Graph is already set belongs to a graph that is using it, so no second replay
    // is opened for it.
    if (!FFA || FFA->Graph || !CreateGraphReplayWindow)
        return;
    // Set before the window is created, so the area already leads to this graph while the factory
    // runs. If no window results, the claim is withdrawn below.
    FFA->Graph = this;
    FPlayWindow = CreateGraphReplayWindow(this, FFA, FileNamePart(ComboBoxFileNameFAGraph->currentText().toStdString()),
                                          KeloIni && KeloIni->UseingWorkersDesk);
    if (!FPlayWindow) {
        FFA->Graph = nullptr;
        return;
    }
    FPlayWindow->SetStatusText(" ");
    FPlayWindow->ShowInFront();
}

void TFormKeloFAGraph::PlayButtonRightClick()
{
    // The right button works as a switch: a running replay stops, otherwise one starts, opening
    // the replay window first if necessary.
    if (TimerReplay->isActive()) {
        TimerReplay->stop();
        SpeedButtonPlay->setEnabled(true);
        return;
    }
    if (PointCount(2) <= 0) {
        ShowInfoMsg(GetMsg(FMsgs, 34));
        return;
    }
    if (!FPlayWindow)
        ActionShowPlayFAWinExecute();
    if (!FPlayWindow)
        return;
    FPlayWindow->ShowInFront();
    // A cycle time below half a millisecond would give 0 ms: the replay then
    // runs at 1 ms per sample.
    const int interval = FFA ? RoundHalfEven(FFA->CycleTime / 1000.0) : 20;
    // The timer counts in milliseconds and the cycle time in microseconds: 5400 gives 5 ms per
    // sample, and 400 rounds to 0 and is raised to 1.
    TimerReplay->setInterval(std::max(interval, 1));
    SpeedButtonPlay->setEnabled(false);
    SetReplayStartFromView();
    TimerReplay->start();
}

void TFormKeloFAGraph::DrawCursorLine(int X)
{
    QCPLayer *overlay = FAChart->layer("overlay");
    if (X >= 0 && overlay->mode() != QCPLayer::lmBuffered) {
        // Its own buffer is made by one whole replot, before the line is shown:
        // the replot's end hides the line.
        overlay->setMode(QCPLayer::lmBuffered);
        FAChart->replot();
    }
    FCursorLine->point1->setCoords(X, FAChart->axisRect()->top());
    FCursorLine->point2->setCoords(X, FAChart->axisRect()->bottom());
    FCursorLine->setVisible(X >= 0);
    FCursorX = X;
    // Redrawing the overlay alone does not raise the chart's afterReplot signal, whose handler
    // would hide the line again at once.
    FAChart->layer("overlay")->replot();
}

void TFormKeloFAGraph::TimerReplayTimer()
{
    try {
        if (!FPlayWindow || FModel.ElementSeriesCount() == 0 || PointCount(2) == 0) {
            TimerReplay->stop();
            SpeedButtonPlay->setEnabled(true);
            ReplotChart();
            ProcessMessages();
            return;
        }
        // At the end of the data or of the visible range the replay starts over at the left edge,
        // but not before sample 0, so it repeats the part in view.
        if (FReplayPosition >= PointCount(2) || FReplayPosition > TimeMax()) {
            FReplayPosition = std::max(0, static_cast<int>(std::trunc(TimeMin())));
            SpeedButtonPlay->setEnabled(false);
            FPlayWindow->SetStatusText("*");
            if (FPainted) {
                ReplotChart();
                FPainted = false;
            }
        }
        // The window pointer is tested again for each series, because passing on a value may lead
        // to the window being closed. Series 2 is passed as number 1, hence j - 1; series shorter
        // than the position are skipped.
        for (int j = 2; j <= FModel.LastSeriesIndex() && FPlayWindow; ++j) {
            if (FReplayPosition >= 0 && FReplayPosition < PointCount(j))
                FPlayWindow->SetElementValue(j - 1, Plottable(j)->Data->Value(static_cast<size_t>(FReplayPosition)));
        }
        const double span = TimeMax() - TimeMin();
        if (span > 0) {
            const QRect plot = FAChart->axisRect()->rect();
            // The position's share of the view is scaled to the plot width: for a view of 0 to
            // 250, a plot 500 wide starting at 50, and position 100, the line goes to 50 + 200 =
            // 250. When several samples share a column the line is left as it is.
            const int x = plot.left() + static_cast<int>(std::lround((FReplayPosition - TimeMin()) * plot.width() / span));
            if (x != FCursorX)
                DrawCursorLine(x);
        }
        ++FReplayPosition;
        ProcessMessages();
    } catch (...) {
        // An exception ends the replay, since the timer would otherwise run into the same failure
        // at every tick.
        TimerReplay->stop();
        SpeedButtonPlay->setEnabled(true);
        ReplotChart();
    }
}

void TFormKeloFAGraph::MoveCursorTo(int X)
{
    const double span = TimeMax() - TimeMin();
    const QRect plot = FAChart->axisRect()->rect();
    // While the timer runs the replay owns the cursor line. Otherwise the mouse moves it when
    // measuring is on or a replay window is open to show the values under it.
    if (!TimerReplay->isActive() && FModel.ElementSeriesCount() > 0 && span > 0 &&
        (SpeedButtonMeasure->isChecked() || FPlayWindow)) {
        const int x = std::clamp(X, plot.left(), plot.right());
        const long sample = std::lround(FAChart->xAxis->pixelToCoord(x));
        // The line snaps to the nearest sample and not to the mouse: for a view of 0 to 10 on a
        // plot 500 wide starting at 50, a mouse at 263 means 4.26, so sample 4, drawn at 250.
        const int snapped = plot.left() + static_cast<int>(std::trunc((sample - TimeMin()) * plot.width() / span));
        DrawCursorLine(snapped);
        if (FPlayWindow) {
            for (int j = 2; j <= FModel.LastSeriesIndex(); ++j)
                if (sample >= 0 && sample < PointCount(j))
                    FPlayWindow->SetElementValue(j - 1, Plottable(j)->Data->Value(static_cast<size_t>(sample)));
        }
    }
}

// ---- Interaction ---------------------------------------------------------------------------

void TFormKeloFAGraph::AfterZoom()
{
    FSavedView = {TimeMin(), TimeMax(), ValueMin(), ValueMax()};
    SetReplayStartFromView();
}

void TFormKeloFAGraph::AfterScroll()
{
    // Unlike AfterZoom this leaves FSavedView alone, so after scrolling with the mouse the Zoom
    // button goes back to the saved view.
    SetReplayStartFromView();
}

void TFormKeloFAGraph::ActionAutoScaleAllExecute()
{
    if (PointCount(2) <= 0)
        return;
    SetWaitCursor(true);
    const double last = PointCount(2) - 1;
    // A single sample would give a range from 0 to 0, so the right end is at least 1.
    if (!(TimeMin() == 0 && TimeMax() == last))
        FAChart->xAxis->setRange(0, std::max(last, 1.0));
    // Start values beyond the samples, replaced by the first series that has any. Elements that
    // are unticked count too; door and temperature series do not. If all values are equal the
    // value axis keeps its range.
    int lo = 999999999, hi = -999999999;
    for (const auto &s : FModel.Elements) {
        int mn = 0, mx = 0;
        if (s.Data->MinMax(0, s.Data->Count(), mn, mx)) {
            lo = std::min(lo, mn);
            hi = std::max(hi, mx);
        }
    }
    if (lo != hi && !(ValueMin() == lo && ValueMax() == hi))
        FAChart->yAxis->setRange(lo, hi);
    ReplotChart();
    SetWaitCursor(false);
}

void TFormKeloFAGraph::ActionReZoomExecute()
{
    if (PointCount(2) <= 0)
        return;
    FAChart->xAxis->setRange(FSavedView[0], FSavedView[1]);
    FAChart->yAxis->setRange(FSavedView[2], FSavedView[3]);
    ReplotChart();
}

void TFormKeloFAGraph::ToggleYScale()
{
    if (PointCount(2) <= 0 || !FFA || !FFA->CycleTab)
        return;
    const double fullMax = (FFA->CycleTab->ElemCount > 0 && (FFA->CycleTab->GetElem(0)->GetFlags() & 0x10)) ? 4095 : 255;
    // Switches between the full range and the last adapted one. From 500 to 900, the first press
    // stores both limits and shows 0 to 4095; the second finds the full range with a stored one
    // and returns to 500 to 900.
    if (ValueMin() == 0 && ValueMax() == fullMax && FSavedView[2] < ValueMax() && FSavedView[2] < FSavedView[3]) {
        FAChart->yAxis->setRange(FSavedView[2], FSavedView[3]);
    } else {
        FSavedView[2] = ValueMin();
        FSavedView[3] = ValueMax();
        FAChart->yAxis->setRange(0, fullMax);
    }
    ReplotChart();
}

void TFormKeloFAGraph::ToggleMarks(bool Down)
{
    ProcessMessages();
    // Marks are allowed up to a view of about 200 samples: 200 * 5 is 1000 and passes, 201 * 5 is
    // 1005 and does not. Beyond that the button springs back.
    if (PointCount(2) > 0 && std::lround((TimeMax() - TimeMin()) * 5) <= 1000) {
        FMarksVisible = Down;
        for (size_t i = 2; i < FPlottables.size() && i < size_t(FModel.LastSeriesIndex()) + 1; ++i)
            FPlottables[i]->Marks = Down && FFastLines;
        ReplotChart();
    } else {
        SpeedButtonMarks->setChecked(false);
    }
}

void TFormKeloFAGraph::ToggleMeasure(bool Down)
{
    if (PointCount(2) <= 0) {
        SpeedButtonMeasure->setChecked(false);
        return;
    }
    LabelMeasure->setVisible(Down);
    // The replot hides the cursor line through the afterReplot handler; the next mouse movement
    // draws it again if measuring is on.
    FCursorX = -1;
    ReplotChart();
}

void TFormKeloFAGraph::ToggleXAxisDesc()
{
    const bool leavingIndex = FXIndexMode;
    // The caption is chosen from the mode being left, as the flag changes one line later. Without
    // a cycle time it stays on the index caption. The measured text is cleared below because it
    // was written in the old unit.
    SpeedButtonGraphXAxisDesc->setText(Q(leavingIndex && FCycleTimeSec != 0 ? GraphTexts[0] : GraphTexts[1]));
    FXIndexMode = !FXIndexMode;
    ReplotChart();
    LabelMeasure->clear();
}

void TFormKeloFAGraph::ToggleYAxisDesc()
{
    SpeedButtonGraphYAxisDesc->setText(Q(FYDigitalMode ? GraphTexts[3] : GraphTexts[4]));
    FYDigitalMode = !FYDigitalMode;
    ReplotChart();
    LabelMeasure->clear();
}

void TFormKeloFAGraph::ToggleColours()
{
    if (!FFA)
        return;
    FAltColours = !FAltColours;
    // Puts the new colours into the model first; the list takes its line colours from there.
    ApplySeriesAppearance();
    RebuildChecklist();
    ReplotChart();
}

void TFormKeloFAGraph::ApplyBackgroundScheme(int Scheme)
{
    struct TScheme {
        uint32_t Background, Font, Pens;
    };
    // The rows follow the scheme numbers that the five colour buttons pass on: background, text
    // colour, and the pen for axes, ticks and grid.
    static const TScheme schemes[5] = {{0xFFFFFF, 0x000000, WindowColour},
                                       {WindowColour, 0x000000, 0xC0C0C0},
                                       {0xC0C0C0, 0x000000, WindowColour},
                                       {0x808080, 0xFFFFFF, 0xC0C0C0},
                                       {0x000000, 0xFFFFFF, 0x808080}};
    if (Scheme < 0 || Scheme > 4)
        return;
    const TScheme &s = schemes[Scheme];
    // The chart's background lies under the plot area too: a background of
    // the plot area's own would fill the largest part of the chart once more
    // on every replot.
    FAChart->setBackground(ToQColor(s.Background));
    FAChart->axisRect()->setBackground(Qt::NoBrush);
    for (QCPAxis *axis : {FAChart->xAxis, FAChart->yAxis}) {
        axis->setTickLabelColor(ToQColor(s.Font));
        axis->setLabelColor(ToQColor(s.Font));
        const QPen pen(ToQColor(s.Pens));
        axis->setBasePen(pen);
        axis->setTickPen(pen);
        axis->setSubTickPen(pen);
        axis->grid()->setPen(pen);
    }
    QPalette p = CheckListBoxChannels->palette();
    p.setColor(QPalette::Base, ToQColor(s.Background));
    CheckListBoxChannels->setPalette(p);
    for (QWidget *w : {PanelDummy, PanelLeftSmall}) {
        QPalette q = w->palette();
        q.setColor(QPalette::Window, ToQColor(s.Background));
        w->setPalette(q);
    }
    ChartLegend->update();
    // The line gets the inverse of the background so that it stands out: on white (0xFFFFFF) it is
    // black, on black it is white.
    FCursorLine->setPen(QPen(ToQColor(s.Background ^ 0xFFFFFF)));
    ReplotChart();
}

void TFormKeloFAGraph::KeyStep(int Key, Qt::KeyboardModifiers Modifiers)
{
    const bool shift = Modifiers & Qt::ShiftModifier;
    const bool horizontal = Key == Qt::Key_Left || Key == Qt::Key_Right;
    // The axis span is divided by roughly the plot's pixels, halved without Shift. For a chart 650
    // wide and a span of 300, an arrow key moves 300 / (600 / 2) = 1 sample, with Ctrl 10 and with
    // Alt 50.
    int divisor = horizontal ? FAChart->width() - 50 : FAChart->height() - 30;
    if (!shift)
        divisor /= 2;
    divisor = std::max(divisor, 1);
    QCPAxis *axis = horizontal ? FAChart->xAxis : FAChart->yAxis;
    double step = std::fabs(axis->range().size()) / divisor;
    if (Key == Qt::Key_Left || Key == Qt::Key_Down)
        step = -step;
    if (Modifiers & Qt::AltModifier)
        step *= 50;
    else if (Modifiers & Qt::ControlModifier)
        step *= 10;
    // Without Shift the whole view moves. With Shift the upper end alone moves, which stretches or
    // shrinks the view, and a step that would bring it to or below the lower end is dropped.
    if (!shift) {
        axis->setRange(axis->range().lower + step, axis->range().upper + step);
    } else if (axis->range().upper + step > axis->range().lower) {
        axis->setRange(axis->range().lower, axis->range().upper + step);
    }
    FSavedView = {TimeMin(), TimeMax(), ValueMin(), ValueMax()};
    ReplotChart();
}

void TFormKeloFAGraph::WheelStep(int Delta, bool MiddleButton)
{
    const bool valueAxis = SpeedButtonWheelDirection->isChecked();
    QCPAxis *axis = valueAxis ? FAChart->yAxis : FAChart->xAxis;
    const double span = std::fabs(axis->range().size());
    // A usual wheel notch is 120, divided as integers into 60 pixels for time and 40 for values.
    // For a chart 650 wide and a span of 300 samples, one notch moves 300 * 60 / 600 = 30 samples.
    const double step = valueAxis ? span * (Delta / 3) / std::max(FAChart->height() - 30, 1)
                                  : span * (Delta / 2) / std::max(FAChart->width() - 50, 1);
    if (MiddleButton) {
        if (axis->range().upper + step > axis->range().lower)
            axis->setRange(axis->range().lower, axis->range().upper + step);
    } else {
        // The sign differs by axis: a positive wheel delta shows earlier samples on the time axis
        // and higher values on the value axis. With the middle button held the upper end moves
        // instead, as in KeyStep with Shift.
        const double move = valueAxis ? step : -step;
        axis->setRange(axis->range().lower + move, axis->range().upper + move);
    }
    ReplotChart();
}

bool TFormKeloFAGraph::eventFilter(QObject *Watched, QEvent *Event)
{
    // Watches the play button, the chart and the check list. Returning true uses up the event;
    // anything not handled goes on to the widget it was meant for.
    if (Watched == SpeedButtonPlay && Event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent *>(Event)->button() == Qt::RightButton) {
        PlayButtonRightClick();
        return true;
    }
    if (Watched == FAChart) {
        switch (Event->type()) {
        case QEvent::MouseMove: {
            auto *me = static_cast<QMouseEvent *>(Event);
            if (FDragStart >= 0) {
                // The range shifts by the distance moved, so the curve follows the mouse: dragging
                // to the right shows earlier samples. The start is set to the present position
                // afterwards, as the next move is measured from there.
                const double dx = FAChart->xAxis->pixelToCoord(FDragStart) - FAChart->xAxis->pixelToCoord(me->position().x());
                FAChart->xAxis->moveRange(dx);
                FDragStart = static_cast<int>(me->position().x());
                ReplotChart();
                return true;
            }
            MoveCursorTo(static_cast<int>(me->position().x()));
            if (SpeedButtonMeasure->isChecked() && FModel.ElementSeriesCount() > 0)
                LabelMeasure->setText(Q(MeasureLabelText(FAChart->xAxis->pixelToCoord(me->position().x()),
                                                         FAChart->yAxis->pixelToCoord(me->position().y()),
                                                         FXIndexMode, FYDigitalMode, FCycleTimeSec)));
            break;
        }
        case QEvent::MouseButtonPress: {
            auto *me = static_cast<QMouseEvent *>(Event);
            // The right button drags the view; the press is kept from the chart, whose zoom
            // rectangle belongs to the left button. FDragStart below 0 means that no drag is going
            // on.
            if (me->button() == Qt::RightButton) {
                FDragStart = static_cast<int>(me->position().x());
                return true;
            }
            break;
        }
        case QEvent::MouseButtonRelease:
            if (FDragStart >= 0) {
                FDragStart = -1;
                AfterScroll();
                return true;
            }
            break;
        case QEvent::MouseButtonDblClick:
            SpeedButtonWheelDirection->toggle();
            return true;
        case QEvent::Wheel: {
            auto *we = static_cast<QWheelEvent *>(Event);
            WheelStep(we->angleDelta().y(), we->buttons() & Qt::MiddleButton);
            return true;
        }
        default:
            break;
        }
    }
    if (Event->type() == QEvent::KeyPress) {
        auto *ke = static_cast<QKeyEvent *>(Event);
        const int key = ke->key();
        const bool inList = Watched == CheckListBoxChannels;
        // With a modifier held, a key pressed in the list moves the focus to the chart and is used
        // up; the next one acts on the chart.
        if (inList && (ke->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier)) &&
            key != Qt::Key_Shift && key != Qt::Key_Control && key != Qt::Key_Alt) {
            FAChart->setFocus();
            return true;
        }
        // In the list the arrow keys are left alone, so they still move from line to line.
        if ((key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down) && !inList) {
            KeyStep(key, ke->modifiers());
            return true;
        }
        // Plain letters only, so that combinations such as Ctrl+G remain shortcuts of the actions.
        if (ke->modifiers() == Qt::NoModifier) {
            switch (key) {
            case Qt::Key_G: FAChart->setFocus(); return true;
            case Qt::Key_F: ComboBoxFileNameFAGraph->setFocus(); return true;
            case Qt::Key_C: CheckListBoxChannels->setFocus(); return true;
            case Qt::Key_Escape: if (focusWidget()) focusWidget()->clearFocus(); return true;
            case Qt::Key_Return:
            case Qt::Key_Enter: SetReplayStartFromView(); return true;
            default: break;
            }
        }
    }
    return QMainWindow::eventFilter(Watched, Event);
}

// ---- Printing ---------------------------------------------------------------------------------

namespace {

// Title, axis titles, small labels, legend and no margins while printing.
class TPrintLayout {
public:
    TPrintLayout(TFormKeloFAGraph &G, const std::string &Title) : g_(G)
    {
        QCustomPlot *c = g_.FAChart;
        // The chart on screen itself is changed for the printout, and the destructor undoes it.
        // The new first row pushes the plot down and makes room for the title.
        c->plotLayout()->insertRow(0);
        title_ = new QCPTextElement(c, Q(Title + "\n "), QFont("Arial", 9));
        c->plotLayout()->addElement(0, 0, title_);
        c->yAxis->setLabel(Q("[" + g_.YAxisDescCaption() + "]"));
        c->xAxis->setLabel(Q("[" + g_.XAxisDescCaption() + "]"));
        QFont f = c->xAxis->tickLabelFont();
        f.setPointSize(6);
        c->xAxis->setTickLabelFont(f);
        c->yAxis->setTickLabelFont(f);
        for (int i = 0; i < c->plottableCount(); ++i) {
            QCPAbstractPlottable *p = c->plottable(i);
            // The placeholders, the bundle and unticked series stay out of the printed legend.
            if (i < 2 || !dynamic_cast<TSignalPlottable *>(p) || !p->visible()) {
                p->removeFromLegend();
                continue;
            }
            p->addToLegend();
            // The name is stored before it may be replaced by the check list text, which reads
            // better on paper. The destructor must restore it, since the lookup by "S" and the
            // element number depends on it.
            names_.emplace_back(p, p->name());
            for (int line = 0; line < g_.ChecklistCount(); ++line)
                if ("S" + QString::number(g_.ChecklistElement(line)) == p->name())
                    p->setName(g_.ChecklistLineText(line));
        }
        c->legend->setVisible(true);
        c->replot();
    }
    ~TPrintLayout()
    {
        QCustomPlot *c = g_.FAChart;
        for (const auto &[p, name] : names_) {
            p->setName(name);
            p->removeFromLegend();
        }
        c->legend->setVisible(false);
        // Removing the title leaves its row empty, and simplify drops that row; otherwise each
        // printout would leave one more behind.
        c->plotLayout()->remove(title_);
        c->plotLayout()->simplify();
        c->yAxis->setLabel("");
        c->xAxis->setLabel("");
        QFont f = c->xAxis->tickLabelFont();
        // Setting a pixel size replaces the point size used on paper and gives back the 11 pixels
        // the axes were built with.
        f.setPixelSize(11);
        c->xAxis->setTickLabelFont(f);
        c->yAxis->setTickLabelFont(f);
        c->replot();
    }

private:
    TFormKeloFAGraph &g_;
    QCPTextElement *title_ = nullptr;
    std::vector<std::pair<QCPAbstractPlottable *, QString>> names_;
};

} // namespace

bool TFormKeloFAGraph::PrintToPdf(const std::string &FileName)
{
    if (PointCount(2) <= 0 || !FFA)
        return false;
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(Q(FileName));
    printer.setPageOrientation(QPageLayout::Landscape);
    const std::string title = GraphTexts[2] + "   " + FileNamePart(ComboBoxFileNameFAGraph->currentText().toStdString()) +
                              "   " + ElemCombText() + "   " + CycleTimeText();
    // Created before the painter and so destroyed after it: the chart gets its screen layout back
    // when the drawing is finished, and also when the painter cannot start.
    TPrintLayout layout(*this, title);
    QCPPainter painter;
    if (!painter.begin(&printer))
        return false;
    const QRect page = printer.pageLayout().paintRectPixels(printer.resolution());
    // The chart is drawn as if 1200 units wide and scaled up to the page: at 6000 by 4200 pixels
    // the scale is 5 and the height 840 units, so text keeps its proportion at any resolution.
    const double scale = page.width() / 1200.0;
    painter.scale(scale, scale);
    FAChart->toPainter(&painter, 1200, static_cast<int>(page.height() / scale));
    return painter.end();
}

void TFormKeloFAGraph::ActionPrintExecute()
{
    if (PointCount(2) <= 0) {
        ShowInfoMsg(GetMsg(FMsgs, 34));
        return;
    }
    if (!FFA)
        return;
    const std::string part = FileNamePart(ComboBoxFileNameFAGraph->currentText().toStdString());
    if (!AskYesNo(GetMsg(FMsgs, 60) + part + GetMsg(FMsgs, 62)))
        return;
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageOrientation(QPageLayout::Landscape);
    QPrintDialog dialog(&printer, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const std::string title = GraphTexts[2] + "   " + part + "   " + ElemCombText() + "   " + CycleTimeText();
    // Comes after the question and the printer dialog, so a cancelled printout does not touch the
    // chart.
    TPrintLayout layout(*this, title);
    QCPPainter painter(&printer);
    const QRect page = printer.pageLayout().paintRectPixels(printer.resolution());
    const double scale = page.width() / 1200.0;
    painter.scale(scale, scale);
    FAChart->toPainter(&painter, 1200, static_cast<int>(page.height() / scale));
}

// ---- File information ---------------------------------------------------------------------------

std::string TFormKeloFAGraph::FileInfoText()
{
    // An area of another kind, or one without a cycle table, gives an empty text, and
    // ActionShowFileInfoExecute then shows no box.
    const auto *fa = dynamic_cast<const TKeloFAQ60 *>(FFA);
    if (!fa || !fa->CycleTab)
        return "";
    const TKeloCycleTab &tab = *fa->CycleTab;
    const std::string indent = "      ";
    std::vector<std::string> names;
    bool noInterval = false;
    const bool hasTypes = tab.SensorTypes && tab.SensorTypes->Count() > 0;
    if (hasTypes) {
        // The first entry holds the type names of the sensors in one string, separated by blanks.
        // Repeated blanks yield empty parts, which are skipped, so "A  B" gives two names.
        std::string list = tab.SensorTypes->Get(0);
        size_t at = 0;
        while (at <= list.size()) {
            const size_t blank = list.find(' ', at);
            const std::string n = list.substr(at, blank == std::string::npos ? std::string::npos : blank - at);
            if (!n.empty())
                names.push_back(n);
            if (blank == std::string::npos)
                break;
            at = blank + 1;
        }
        if (!names.empty()) {
            const std::string &n0 = names[0];
            // The first sensor's type decides for the whole file: with one of these beginnings the
            // acquisition interval is left blank.
            noInterval = n0.rfind("RNGE7", 0) == 0 || n0.rfind("R4yo", 0) == 0 || n0.rfind("R5yo", 0) == 0;
        }
    }
    const int sensors = std::min<int>(tab.SensorCount, 32);
    // Holds at least one entry, because the column of the first sensor is filled in even when the
    // table names no sensors.
    std::vector<bool> mirrored(static_cast<size_t>(std::max(sensors, 1)), false);
    for (int i = 0; i < sensors; ++i) {
        uint8_t flags = 0;
        mirrored[static_cast<size_t>(i)] = tab.GetFlagsOfSensorNo(i, flags) && (flags & 0x80);
    }
    const int n = MaxSeriesCount();
    const std::string address = fa->AnaData.DeviceAddress > 0 ? std::to_string(fa->AnaData.DeviceAddress) : "";
    const std::string faNumber = (fa->RegistrySlot & 0xFF) > 0 ? std::to_string(fa->RegistrySlot & 0xFF) : "";
    std::string interval;
    // The cycle time is shared out among the elements: 8800 microseconds for 88 elements give an
    // interval of 100.
    if (!noInterval && tab.ElemCount > 0)
        interval = std::to_string(RoundHalfEven(double(fa->CycleTime) / tab.ElemCount));
    char total[32];
    // Cycles times seconds per cycle: 40000 cycles of 0.005 s are shown as 200.00.
    std::snprintf(total, sizeof total, "%.2f", n * FCycleTimeSec);

    // The table shows at most eight sensors (the type line names every type); sensor 1 is
    // always shown.
    const int shown = std::clamp(sensors, 1, 8);
    std::vector<std::string> header, yesNo;
    for (int k = 1; k <= shown; ++k) {
        header.push_back(GetMsg(FMsgs, 41) + " " + std::to_string(k));
        yesNo.push_back(YesNoText(mirrored[static_cast<size_t>(k - 1)]));
    }
    bool hasInfo = false;
    std::vector<std::string> infoTexts[3];
    // Looks at all sensors of the area, including those beyond the eight columns, to decide
    // whether the block with names, numbers and firmware appears.
    for (int i = 0; i < fa->SensorCount; ++i) {
        TKeloSensorRecord r;
        fa->GetSensorRecord(i, r);
        hasInfo = hasInfo || !r.TypeName.empty() || !r.IdText.empty() || !r.FirmwareText.empty();
    }
    for (int k = 1; k <= shown; ++k) {
        TKeloSensorRecord r;
        fa->GetSensorRecord(k - 1, r);
        infoTexts[0].push_back(r.TypeName.str());
        infoTexts[1].push_back(r.IdText.str());
        infoTexts[2].push_back(r.FirmwareText.str());
    }

    // The box shows the text with the tab stops of its label: every value goes to the first
    // stop right of the widest label (four stops at least), each sensor's column to the next
    // stops right of the widest entry of any column (two at least), whatever the font.
    const TInfoColumns columns(QApplication::font("QLabel"));
    const int infoEntries[] = {35, 63, 64, 65, 66, 67, 36, 37, 38, 39, 40};
    std::vector<std::string> labels = {indent, indent + GetMsg(FMsgs, 42), indent + GetMsg(FMsgs, 48)};
    for (int entry : infoEntries)
        labels.push_back(indent + GetMsg(FMsgs, entry));
    for (int entry : {69, 70, 71})
        labels.push_back(indent + GetMsg(FMsgs, entry));
    std::vector<std::string> cells = header;
    cells.insert(cells.end(), names.begin(), names.end());
    cells.insert(cells.end(), yesNo.begin(), yesNo.end());
    for (const auto &texts : infoTexts)
        cells.insert(cells.end(), texts.begin(), texts.end());
    // Both widths are measured over the labels and the cells before a row is built, so the rows
    // share the same stops and the columns line up.
    const int valueColumn = columns.StopAfter(labels, 4);
    const int sensorStep = columns.StopAfter(cells, 2);
    auto line = [&](int entry, const std::string &value) {
        std::string r = columns.Row(indent + GetMsg(FMsgs, entry), {value}, valueColumn, sensorStep) + "\r\n";
        if (r.size() > 255)
            r.resize(255);
        return r;
    };
    auto row = [&](const std::string &label, const std::vector<std::string> &values) {
        return columns.Row(label, values, valueColumn, sensorStep);
    };

    std::string text = "\r\n" + line(35, FileVersionText()) + "\r\n" + line(63, fa->AnaData.AnalyzerText) +
                       line(64, fa->AnaData.DeviceNumberText) + line(65, address) +
                       line(66, fa->AnaData.FirmwareText) + "\r\n" + line(67, faNumber) + "\r\n" +
                       line(36, ElemCombLongText()) + line(37, interval) + line(38, total) +
                       line(39, std::to_string(tab.ElemCount)) + line(40, std::to_string(tab.SensorCount)) +
                       "\r\n\r\n";
    text += row(indent, header) + "    \r\n\r\n";
    // Without type names one empty value keeps the row in the table with a blank cell.
    text += row(indent + GetMsg(FMsgs, 42), hasTypes ? names : std::vector<std::string>{""}) + "   \r\n";
    text += row(indent + GetMsg(FMsgs, 48), yesNo);
    if (hasInfo) {
        text += "\r\n\r\n" + row(indent + GetMsg(FMsgs, 69), infoTexts[0]) + "\r\n" +
                row(indent + GetMsg(FMsgs, 70), infoTexts[1]) + "\r\n" + row(indent + GetMsg(FMsgs, 71), infoTexts[2]);
    }
    return text;
}

void TFormKeloFAGraph::ActionShowFileInfoExecute()
{
    if (MaxSeriesCount() == 0) {
        ShowInfoMsg(GetMsg(FMsgs, 34));
        return;
    }
    const std::string text = FileInfoText();
    if (text.empty())
        return;
    ShowMessageForm(GraphTexts[2], "      " + GetMsg(FMsgs, 55), text);
    ReplotChart();
}
