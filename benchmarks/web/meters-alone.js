// The meters alone, for `benchmarks/editor-cost --page`: in the paced span of each pair the frame
// loop stops (the scene stands as it was last drawn) and the three bars are written 30 times a
// second through the page's own meter writer, every bar changing at every write; the every-frame
// span of the pair runs the page as it is, the measure the paced span is a ratio of.
//
//   benchmarks/editor-cost --seconds 20 --pairs 3 --page benchmarks/web/meters-alone.js flowing
(function() {
    const pacing = DeessLite.pacing;
    let writes = 0;
    window.qwCostNote = function() {
        return (pacing.frames().everyFrame ? 'every frame' : 'meters alone') + ', ' + writes + ' writes';
    };
    if (pacing.frames().everyFrame)
        return;
    DeessLite.sceneTest(1);
    const wells = ['mIn', 'mRed', 'mOut'].map(function(id) {
        return document.getElementById(id);
    });
    setInterval(function() {
        writes++;
        wells.forEach(function(well, k) {
            DeessLite.ui.meter(well, 0.5 + 0.4 * Math.sin(writes * 0.37 + k));
        });
    }, 1000 / 30);
})();
