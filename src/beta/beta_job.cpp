#include "beta/beta_job.h"

#include "beta/capture_context.h"
#include "beta/capture_wav.h"
#include "beta/job_options.h"
#include "beta/temp_file.h"
#include "live/offline/offline_analysis.h"
#include "live/offline/offline_generation.h"
#include "live/reports/analysis_report.h"
#include "live/reports/performance_report.h"

#include <memory>
#include <stdexcept>
#include <utility>

namespace kelvane::beta
{
namespace
{

[[noreturn]] void refuse (const char* message)
{
    throw std::invalid_argument (message);
}

// The cached analysis can stand for a new one made with these inputs.
bool canReuse (const live::OfflineAnalysisData& cached, const live::OfflineAnalysisInput& input)
{
    // The context is not compared because runBetaJob copies it from this same cached analysis.
    // Other generation settings are not compared either, so changing only those keeps the
    // analysis.
    return cached.analysisResponseMask == input.analysisResponseMask
        && cached.controlMapping == input.controlMapping
        && cached.analysisControls == input.analysisControls;
}

} // namespace

BetaResult runBetaJob (BetaJob& job, const CancelCheck& cancel, const StageEntry& stage)
{
    BetaResult result;
    result.request = job.generation;
    result.variant = job.variant;
    result.controls = job.controls;
    result.controlMask = job.controlMask;

    // A basis is bound to its capture file: one without it is no cached capture.
    const bool unboundBasis = job.basis != nullptr && job.basis->wav == nullptr;
    if ((job.capture != nullptr) == (job.basis != nullptr) || unboundBasis)
        refuse ("Request requires exactly one new capture or bound cached capture");
    if (job.fillsStateVersion > 1)
        refuse ("Unknown FILLS state version");

    live::OfflineAnalysisInput input;
    input.analysisControls = analysisControlsFor (job); // refuses an empty cached analysis
    input.controlMapping = job.controlMapping;
    input.analysisResponseMask = job.responseMask;

    if (job.capture != nullptr)
    {
        stage (kStageCaptureWav);
        {
            // Lent frames are written where they lie, with no copy; the loan
            // ends with the write, done or not.
            struct LoanEnd
            {
                CapturedAudio& capture;
                ~LoanEnd() { capture.borrowed.reset(); }
            } loanEnd { *job.capture };
            result.wav = makeTemporaryFile (".wav");
            input.context = captureContextFor (*job.capture);
            writeCaptureWav (*job.capture, result.wav->file, cancel);
        }
        job.capture.reset(); // the samples are no longer needed while the analysis runs
    }
    else
    {
        result.wav = job.basis->wav;
        input.context = job.basis->analysis->data().context;
    }

    stage (kStageAnalysis);
    const bool reused = job.basis != nullptr && canReuse (job.basis->analysis->data(), input);
    if (reused)
    {
        result.analysis = job.basis->analysis;
        result.basis = job.basis;
    }
    else
    {
        // A variant that analyses again carries the new analysis forward.
        result.analysis = std::make_shared<const live::OfflineAnalysis> (
            live::analyzeOfflineWav (result.wav->file, input, cancel));
        result.basis = std::make_shared<const CapturedBasis> (CapturedBasis { result.wav, result.analysis });
    }

    const live::OfflineGenerationOptions options = generationOptionsFor (job);

    stage (kStagePerformance);
    result.performance = std::make_shared<const live::OfflinePerformance> (
        live::generateOfflinePerformance (*result.analysis, options, cancel));

    stage (kStageMidi);
    result.midi = makeTemporaryFile (".mid");
    live::writeOfflinePerformanceReport (*result.performance, result.midi->file.getFullPathName().toStdString());
    live::writeOfflineAnalysisReport (*result.analysis,
                                      "host-capture",
                                      result.midi->file.withFileExtension (".analysis.json").getFullPathName().toStdString(),
                                      options.analysisPolicy);

    stage (kStageBeforePublish);
    return result;
}

} // namespace kelvane::beta
