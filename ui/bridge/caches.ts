import createCache from '@emotion/cache';
import rtlPlugin from 'stylis-plugin-rtl';

// One cache per direction, made once per page. The right-to-left one runs the mirroring
// transform and nothing else.
export const styleCaches = {
  mv: createCache({ key: 'mv' }),
  mvrtl: createCache({ key: 'mvrtl', stylisPlugins: [rtlPlugin] }),
} as const;
