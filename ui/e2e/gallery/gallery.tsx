// Every shared component on one page, drawn through the real page frame, for the browser test
// and for people to look at. The address picks the language and appearance: ?locale=ar&mode=dark.
import { useState } from 'react';
import { createRoot } from 'react-dom/client';
import Box from '@mui/material/Box';
import Button from '@mui/material/Button';
import Switch from '@mui/material/Switch';
import Typography from '@mui/material/Typography';
import { useTranslation } from 'react-i18next';
import { PageFrame } from '../../bridge/PageFrame';
import type { View } from '../../bridge/views';
import {
  ActionRow,
  Icon,
  iconPaths,
  InlineConfirm,
  logoAsset,
  RecordingMark,
  ToneChip,
  WindowFrame,
  formatElapsed,
} from '../../components';
import { recordingArabicSnapshot } from '../../fixtures/snapshots';
import { applyLocale, type Locale } from '../../locale';
import { radiusPx, TONES } from '../../theme';

const params = new URLSearchParams(location.search);
const locale: Locale = params.get('locale') === 'ar' ? 'ar' : 'en';
const mode = params.get('mode') === 'dark' ? 'dark' : 'light';

const Gallery: View = () => {
  const { t } = useTranslation();
  const [answer, setAnswer] = useState('none');
  return (
    <WindowFrame label="gallery" titleKey="windows.settings.title">
      <Box data-testid="gallery" sx={{ display: 'flex', flexDirection: 'column', gap: 3, width: 340 }}>
        <Box component="img" src={logoAsset} alt="" data-testid="logo" sx={{ width: 48, height: 48, borderRadius: radiusPx.card }} />
        <Box data-testid="icons" sx={{ display: 'flex', flexWrap: 'wrap', gap: 2 }}>
          {Object.keys(iconPaths).map((name) => (
            <Icon key={name} name={name} size={name === 'mic' ? 'lg' : 'md'} />
          ))}
        </Box>
        <Box sx={{ display: 'flex', flexWrap: 'wrap', gap: 1 }}>
          {TONES.map((tone) => (
            <ToneChip key={tone} tone={tone}>
              {t(`tray.status.${tone === 'ok' ? 'ready' : 'notesReady'}`)}
            </ToneChip>
          ))}
        </Box>
        <Box sx={{ display: 'flex', alignItems: 'center', gap: 2 }}>
          <RecordingMark paused={false} />
          <Typography variant="body1">{formatElapsed(3725)}</Typography>
          <RecordingMark paused />
        </Box>
        <Box data-testid="rows">
          <ActionRow icon="pause" label={t('tray.actions.recordNow')} trailing="right" hint="1:00" />
          <ActionRow icon="retry" label="busy" busy />
          <ActionRow icon="lock" label="disabled" disabled />
          <ActionRow icon="trash" label="danger" danger trailing="down" hint="hint below" hintBelow />
        </Box>
        <Box sx={{ display: 'flex', gap: 2, alignItems: 'center' }}>
          <Button variant="contained">contained</Button>
          <Button variant="outlined">outlined</Button>
          <Button variant="text" color="error" size="small">
            text
          </Button>
          <Switch checked slotProps={{ input: { 'aria-label': 'on' } }} />
        </Box>
        <InlineConfirm question="?" yes="yes" no="no" onYes={() => setAnswer('yes')} onNo={() => setAnswer('no')} />
        <output data-testid="answer">{answer}</output>
      </Box>
    </WindowFrame>
  );
};

applyLocale(locale);
createRoot(document.getElementById('root')!).render(
  <PageFrame
    label="gallery"
    snapshot={{ ...recordingArabicSnapshot, locale }}
    locale={locale}
    appearance={{ choice: mode, mode }}
    failed={false}
    views={{ gallery: Gallery }}
  />,
);
