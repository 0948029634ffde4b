import Box from '@mui/material/Box';
import Button from '@mui/material/Button';
import Typography from '@mui/material/Typography';
import { useTranslation } from 'react-i18next';
import { fireCommand } from '../../bridge/bridge';
import { useFitToContent } from '../../bridge/hooks';
import type { AppSnapshot } from '../../bridge/types';
import { Icon } from '../../components/Icon';
import { logoAsset } from '../../components/logo';
import { WindowFrame } from '../../components/WindowFrame';
import { fontWeight, iconSize, radiusPx } from '../../theme';

export function AskPrompt({ snapshot }: { snapshot: AppSnapshot | undefined }) {
  const { t } = useTranslation();
  const measured = useFitToContent<HTMLDivElement>('fit_ask');
  const ask = snapshot?.ask ?? null;
  return (
    <WindowFrame label="ask" titleKey="windows.ask.title" hiddenTitle fill>
      <Box ref={measured}>
        {ask ? (
          <Box sx={{ display: 'flex', alignItems: 'flex-start', gap: 3, p: 3 }}>
            <Box
              component="img"
              src={logoAsset}
              alt=""
              sx={{ width: iconSize.xl, height: iconSize.xl, borderRadius: radiusPx.control, flexShrink: 0 }}
            />
            <Box sx={{ flexGrow: 1, minWidth: 0, display: 'flex', flexDirection: 'column', gap: 1 }}>
              <Box sx={{ display: 'flex', alignItems: 'baseline', justifyContent: 'space-between', gap: 2 }}>
                <Typography variant="body2" component="b" sx={{ fontWeight: fontWeight.semibold }}>
                  {t('ask.header')}
                </Typography>
                <Typography variant="caption" sx={{ color: 'text.secondary' }}>
                  {t('ask.now')}
                </Typography>
              </Box>
              <Typography variant="body1" component="p" sx={{ fontWeight: fontWeight.semibold }}>
                {t('ask.question', { app: ask.appLabel })}
              </Typography>
              {ask.title ? (
                <Typography
                  variant="caption"
                  component="p"
                  dir="auto"
                  sx={{ color: 'text.secondary', whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis' }}
                >
                  {ask.title}
                </Typography>
              ) : null}
              <Box sx={{ display: 'flex', gap: 2, mt: 1 }}>
                <Button variant="contained" startIcon={<Icon name="record" size="sm" />} onClick={() => fireCommand('answer_ask', { record: true })}>
                  {t('ask.record')}
                </Button>
                <Button variant="outlined" onClick={() => fireCommand('answer_ask', { record: false })}>
                  {t('ask.skip')}
                </Button>
              </Box>
            </Box>
          </Box>
        ) : null}
      </Box>
    </WindowFrame>
  );
}
