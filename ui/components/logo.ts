// The app's own 128 × 128 drawing, the same file the package icons come from; the page build
// names it /assets/128x128-<tag>.png.
import logoAsset from '../../icons/128x128.png';

export { logoAsset };
